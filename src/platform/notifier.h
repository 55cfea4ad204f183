#pragma once
// Desktop notifications that run one of the app's actions when clicked.
//
// The Linux backend (notifier_gio.cpp) sends them as GNotifications of the
// GApplication the single-instance claim registered: a click comes back as
// that application's action, through `InstanceConfig::on_request`, on the
// main loop like a desktop-entry action. Without that application (no
// session bus) notices are dropped.

#include <memory>
#include <string>

namespace corvalen::platform {

// Plain texts: the backend escapes whatever the desktop's service would read
// as markup.
struct Notice {
  std::string title;
  std::string body;
  // The action a click runs (one of `InstanceConfig::actions`): the
  // notification's default action, and a button labelled `action_label`.
  std::string action;
  std::string action_label;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows `notice` under `id`, replacing what was shown under it. Main thread.
  virtual void show(const std::string& id, const Notice& notice) = 0;
  // Takes back what is shown under `id`, if anything. Main thread.
  virtual void withdraw(const std::string& id) = 0;
};

// The desktop's notification service, through the GApplication that
// claim_single_instance registered (call after a Primary claim).
std::unique_ptr<Notifier> make_desktop_notifier();

}  // namespace corvalen::platform
