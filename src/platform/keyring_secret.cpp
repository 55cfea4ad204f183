#include <gio/gio.h>
#include <libsecret/secret.h>

#include "platform/glib_error.h"
#include "platform/keyring.h"

namespace corvalen::platform {

namespace {

// One schema for every item of this application; the item is told apart only
// by its "service" attribute, so a test can use a service name of its own.
const SecretSchema* token_schema() {
  static const SecretSchema schema = {"org.velmarquint.corvalen.token",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

constexpr const char* kLabel = "Corvalen sign-in";

constexpr const char* kProviderNeeded =
    "로그인 토큰을 보관할 Secret Service 키링이 필요함 (GNOME Keyring, KWallet, KeePassXC 등)";

// True when no Secret Service answers at all: no session bus, or a bus on
// which nobody owns or can be started for org.freedesktop.secrets. A locked or
// refusing keyring is a provider and does not count.
bool no_provider_reachable(const GError* error) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return true;
  }
  GError* bus_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  if (bus) g_object_unref(bus);
  if (bus_error) g_error_free(bus_error);
  return bus == nullptr;
}

class SecretServiceKeyring final : public Keyring {
 public:
  explicit SecretServiceKeyring(std::string service) : service_(std::move(service)) {}

  Result<std::optional<std::string>> lookup() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "service", service_.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return fail(take_glib_error(error));
    }
    if (!secret) return std::optional<std::string>();
    std::string value(secret);
    secret_password_free(secret);  // wipes the copy libsecret kept
    return std::optional<std::string>(std::move(value));
  }

  Result<void> store(const std::string& secret) override {
    GError* error = nullptr;
    // Storing with the same attributes replaces the existing item.
    const gboolean stored =
        secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, kLabel, secret.c_str(), nullptr, &error,
                                   "service", service_.c_str(), nullptr);
    if (!stored || error) {
      // Without any keyring the user learns what to install, not only D-Bus's words.
      if (error && no_provider_reachable(error)) return fail(take_glib_error(error).context(kProviderNeeded));
      return fail(take_glib_error(error));
    }
    return {};
  }

  Result<void> remove() override {
    GError* error = nullptr;
    // FALSE without an error means there was no item: that is success here.
    secret_password_clear_sync(token_schema(), nullptr, &error, "service", service_.c_str(), nullptr);
    if (!error) return {};
    // Where no keyring exists no token can have been stored: nothing to delete,
    // so a signed-out user can still save the glossary and sign out.
    if (no_provider_reachable(error)) {
      g_error_free(error);
      return {};
    }
    return fail(take_glib_error(error));
  }

 private:
  std::string service_;
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring(std::string service) {
  return std::make_unique<SecretServiceKeyring>(std::move(service));
}

}  // namespace corvalen::platform
