/*
 * Implements the Linux opener: reveal_file turns the absolute path into a file URI and asks the
 * file manager's ShowItems method over a bus connection opened for that one call, and only when no
 * file manager owns or can be activated under the name (or no bus is reachable) does it launch the
 * default application for the containing folder. open_uri skips the bus and goes straight to the
 * default handler of the address. Both launch paths apply the stored handler environment through a
 * GIO launch context, so an opener holds only an optional bus address and that environment.
 */
#include <gio/gio.h>

#include <optional>
#include <string>

#include "platform/glib_error.h"
#include "platform/opener.h"

namespace corvalen::platform {

namespace {

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";

// GLib percent-escapes the path (spaces and non-ASCII bytes); a relative path fails with GLib's
// own message, which the caller receives unchanged.
Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return fail(take_glib_error(error));
  std::string text(uri);
  g_free(uri);
  return text;
}

// Separates "nobody to ask", which falls back to opening the folder, from a file manager that
// answered with an error, which is reported.
enum class Delivery { kDelivered, kNoFileManager };

// Both errors mean the name has no owner and the bus cannot start one; any other error, a refusal
// included, is a real failure.
bool is_missing_service(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// A connection of our own rather than GLib's shared one: nothing else in the
// process can close it under us, and nothing lingers between the rare calls.
GDBusConnection* connect(const std::optional<std::string>& bus_address) {
  // An explicit address serves tests; otherwise GIO looks up the session bus address, and nothing
  // comes back when the session has none.
  gchar* address = bus_address ? g_strdup(bus_address->c_str())
                               : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  // Authenticates and registers with the bus so named services can be called; the error is dropped
  // because a null connection already means "no bus" to the caller.
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(address,
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr);
  g_free(address);
  return bus;
}

// Closing before the unref ends the connection now rather than whenever the last reference goes.
void disconnect(GDBusConnection* bus) {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// ShowItems(uris, startup_id) on the bus; the bus activates the file manager
// when it is installed but not running.
Result<Delivery> show_items(const std::optional<std::string>& bus_address, const std::string& uri) {
  GDBusConnection* bus = connect(bus_address);
  // Without a reachable bus there is no file manager service to ask either.
  if (!bus) return Delivery::kNoFileManager;
  GError* error = nullptr;
  // Null-terminated, as the "^as" format expects.
  const gchar* uris[] = {uri.c_str(), nullptr};
  // Sends the one URI and an empty startup id; no reply type is given, so any successful reply
  // counts as delivered.
  GVariant* reply = g_dbus_connection_call_sync(bus, kFileManagerService, kFileManagerPath, kFileManagerInterface,
                                                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // The reply or error is already in hand, so the connection can go before it is examined.
  disconnect(bus);
  if (reply) {
    g_variant_unref(reply);
    return Delivery::kDelivered;
  }
  if (is_missing_service(error)) {
    g_error_free(error);
    return Delivery::kNoFileManager;
  }
  // A file manager's own error, such as a refusal, reaches the caller with its message.
  return fail(take_glib_error(error));
}

Result<void> launch_default_for(const std::string& uri, const HandlerEnvironment& environment) {
  // The overrides apply only to the launched handler; an empty environment leaves the process's
  // own variables.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& [name, value] : environment) {
    if (value)
      g_app_launch_context_setenv(context, name.c_str(), value->c_str());
    else
      g_app_launch_context_unsetenv(context, name.c_str());
  }
  GError* error = nullptr;
  // GIO picks the handler from the URI's scheme, or for a local folder from its content type.
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) return fail(take_glib_error(error));
  return {};
}

class FileManagerOpener final : public Opener {
 public:
  FileManagerOpener(std::optional<std::string> bus_address, HandlerEnvironment handler_environment)
      : bus_address_(std::move(bus_address)), handler_environment_(std::move(handler_environment)) {}

  Result<void> reveal_file(const std::filesystem::path& file) override {
    const std::string uri = TRY(file_uri(file));
    // Any failure in making the URI or calling the bus is returned by TRY; only a missing file
    // manager falls through to the folder launch.
    if (TRY(show_items(bus_address_, uri)) == Delivery::kDelivered) return {};
    // No selection is possible this way, but the user still lands in the folder.
    return launch_default_for(TRY(file_uri(file.parent_path())), handler_environment_);
  }

  Result<void> open_uri(const std::string& uri) override { return launch_default_for(uri, handler_environment_); }

 private:
  // An address given here replaces the session bus for every call.
  std::optional<std::string> bus_address_;  // nothing: the session bus
  HandlerEnvironment handler_environment_;
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() {
  return std::make_unique<FileManagerOpener>(std::nullopt, HandlerEnvironment{});
}

std::unique_ptr<Opener> make_system_opener(HandlerEnvironment handler_environment) {
  return std::make_unique<FileManagerOpener>(std::nullopt, std::move(handler_environment));
}

std::unique_ptr<Opener> make_system_opener(std::string bus_address) {
  return std::make_unique<FileManagerOpener>(std::move(bus_address), HandlerEnvironment{});
}

}  // namespace corvalen::platform
