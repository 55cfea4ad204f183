#pragma once
// For tests: a Secret Service that never answers. It owns
// org.freedesktop.secrets on the bus at `address` and drops every method call
// it receives, as a hung keyring daemon would; callers wait until their own
// time limit. The name is released when the object goes.

#include <gio/gio.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace corvalen::platform::testing {

class SilentSecretService {
 public:
  explicit SilentSecretService(const std::string& address) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error(take(error));
    // Runs on GDBus's own worker thread, so no main loop is needed.
    g_dbus_connection_add_filter(connection_, drop_calls, this, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) throw std::runtime_error(take(error));
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1 /* PRIMARY_OWNER */) throw std::runtime_error("org.freedesktop.secrets is owned already");
  }
  ~SilentSecretService() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // The method calls it received (and never answered) so far.
  int calls() const { return calls_; }

  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;

 private:
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      ++static_cast<SilentSecretService*>(self)->calls_;
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }
  static std::string take(GError* error) {
    std::string text = error ? error->message : "unknown D-Bus error";
    if (error) g_error_free(error);
    return text;
  }

  GDBusConnection* connection_ = nullptr;
  std::atomic<int> calls_{0};
};

}  // namespace corvalen::platform::testing
