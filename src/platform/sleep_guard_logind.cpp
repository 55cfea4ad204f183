#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <memory>

#include "platform/sleep_guard.h"

namespace corvalen::platform {

SleepGuard& SleepGuard::operator=(SleepGuard&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SleepGuard::~SleepGuard() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A hanging logind must not hold up the start of a recording for long.
constexpr int kCallTimeoutMs = 5000;

template <typename T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};

}  // namespace

std::optional<SleepGuard> prevent_sleep() {
  GError* error = nullptr;
  // A private connection instead of the process-wide shared one: it goes away
  // with this call, and the lock does not depend on it.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::unique_ptr<GDBusConnection, Unref<GDBusConnection>> bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  g_free(address);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }

  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "Corvalen", "회의 녹음", "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
  std::unique_ptr<GUnixFDList, Unref<GUnixFDList>> fd_list(fds);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  gint32 handle = -1;
  g_variant_get(reply, "(h)", &handle);
  g_variant_unref(reply);
  if (!fd_list || handle < 0 || handle >= g_unix_fd_list_get_length(fd_list.get())) return std::nullopt;
  // The list keeps (and later closes) its own copy; get() hands out a duplicate.
  const int fd = g_unix_fd_list_get(fd_list.get(), handle, &error);
  if (fd < 0) {
    g_clear_error(&error);
    return std::nullopt;
  }
  return SleepGuard(fd);
}

}  // namespace corvalen::platform
