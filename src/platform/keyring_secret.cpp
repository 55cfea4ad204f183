#include <libsecret/secret.h>

#include "platform/keyring.h"

namespace corvalen::platform {

namespace {

// One schema for every item of this application; the item is told apart only
// by its "service" attribute, so a test can use a service name of its own.
const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "org.velmarquint.corvalen.token",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

constexpr const char* kLabel = "Corvalen sign-in";

// The one translator of GLib errors for this store: the message as libsecret
// words it, unchanged.
Error take_error(GError* error) {
  Error result(error && error->message ? error->message : "unknown credential store error");
  if (error) g_error_free(error);
  return result;
}

class SecretServiceKeyring final : public Keyring {
 public:
  explicit SecretServiceKeyring(std::string service) : service_(std::move(service)) {}

  Result<std::optional<std::string>> lookup() override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(token_schema(), nullptr, &error, "service", service_.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return fail(take_error(error));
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
        secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, kLabel, secret.c_str(), nullptr,
                                   &error, "service", service_.c_str(), nullptr);
    if (!stored || error) return fail(take_error(error));
    return {};
  }

  Result<void> remove() override {
    GError* error = nullptr;
    // FALSE without an error means there was no item: that is success here.
    secret_password_clear_sync(token_schema(), nullptr, &error, "service", service_.c_str(), nullptr);
    if (error) return fail(take_error(error));
    return {};
  }

 private:
  std::string service_;
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring(std::string service) {
  return std::make_unique<SecretServiceKeyring>(std::move(service));
}

}  // namespace corvalen::platform
