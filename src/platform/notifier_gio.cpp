// Notifications as GNotifications. GIO picks the desktop's service (the
// portal in a sandbox, org.gtk.Notifications where a shell offers it, else
// org.freedesktop.Notifications), replaces and withdraws by id, and turns a
// click into an activation of the application's action, which the
// single-instance code already routes to the app. Sending it directly over
// org.freedesktop.Notifications would mean tracking server ids and signals
// by hand for the same result.

#include "platform/notifier.h"

#include <gio/gio.h>

#include <string>
#include <string_view>

namespace corvalen::platform {

namespace {

// The notification service may read the body as its markup (the
// "body-markup" capability, links included): a name another program chose
// must show as text. Only these three are special there; the summary is
// plain text to every service.
std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

class GioNotifier final : public Notifier {
 public:
  void show(const std::string& id, const Notice& notice) override {
    GApplication* application = registered_application();
    if (!application) return;
    GNotification* notification = g_notification_new(notice.title.c_str());
    if (!notice.body.empty()) g_notification_set_body(notification, escape_body_markup(notice.body).c_str());
    const std::string detailed = "app." + notice.action;
    g_notification_set_default_action(notification, detailed.c_str());
    if (!notice.action_label.empty())
      g_notification_add_button(notification, notice.action_label.c_str(), detailed.c_str());
    g_application_send_notification(application, id.c_str(), notification);
    g_object_unref(notification);
  }

  void withdraw(const std::string& id) override {
    if (GApplication* application = registered_application())
      g_application_withdraw_notification(application, id.c_str());
  }

 private:
  // The claim's application is the process's default one; it has no bus
  // connection when the session has no bus.
  static GApplication* registered_application() {
    GApplication* application = g_application_get_default();
    if (!application || !g_application_get_is_registered(application) || g_application_get_is_remote(application) ||
        !g_application_get_dbus_connection(application))
      return nullptr;
    return application;
  }
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier() { return std::make_unique<GioNotifier>(); }

}  // namespace corvalen::platform
