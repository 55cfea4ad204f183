#include <fmt/format.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// Why the store was not used, when it was not.
enum class Reach { Answers, Missing, Silent };

struct Reached {
  Reach reach = Reach::Answers;
  Error error{""};
};

// Asks the Secret Service's own D-Bus peer interface for an answer within
// `limit` (starting the service when the bus can). A provider that does not
// answer in time is treated like none at all, so that a hung keyring costs
// the caller `limit` and no more.
Reached reach_service(std::chrono::milliseconds limit) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return {Reach::Missing, take_glib_error(error)};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), nullptr, &error);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return {};
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    g_error_free(error);
    return {Reach::Silent, Error(fmt::format("Secret Service가 {}초 안에 응답하지 않음",
                                             std::chrono::duration_cast<std::chrono::seconds>(limit).count()))};
  }
  // The bus's own words, as libsecret would pass them on.
  g_dbus_error_strip_remote_error(error);
  if (no_provider_reachable(error)) return {Reach::Missing, take_glib_error(error)};
  // Any other answer (an error reply) still proves a provider that answers.
  g_error_free(error);
  return {};
}

// Cancels `cancellable` when `limit` passes before done() is called, so that a
// libsecret call that waits on a prompt nobody answers ends after all.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds limit)
      : watcher_([this, cancellable, limit] {
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_one();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread watcher_;
};

// An owned GCancellable.
struct Cancellable {
  GCancellable* handle = g_cancellable_new();
  Cancellable() = default;
  ~Cancellable() { g_object_unref(handle); }
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;
};

class SecretServiceKeyring final : public Keyring {
 public:
  SecretServiceKeyring(std::string service, KeyringLimits limits) : service_(std::move(service)), limits_(limits) {}

  Result<std::optional<std::string>> lookup() override {
    if (Reached reached = reach(); reached.reach != Reach::Answers) {
      return fail(std::move(reached.error));
    }
    Cancellable cancellable;
    GError* error = nullptr;
    gchar* secret = nullptr;
    {
      const Deadline deadline(cancellable.handle, limits_.whole_call);
      secret =
          secret_password_lookup_sync(token_schema(), cancellable.handle, &error, "service", service_.c_str(), nullptr);
    }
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
    // Without any keyring the user learns what to install, not only D-Bus's words.
    if (Reached reached = reach(); reached.reach != Reach::Answers) {
      return fail(std::move(reached.error).context(kProviderNeeded));
    }
    Cancellable cancellable;
    GError* error = nullptr;
    gboolean stored = FALSE;
    {
      const Deadline deadline(cancellable.handle, limits_.whole_call);
      // Storing with the same attributes replaces the existing item.
      stored = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, kLabel, secret.c_str(),
                                          cancellable.handle, &error, "service", service_.c_str(), nullptr);
    }
    if (!stored || error) {
      // Without any keyring the user learns what to install, not only D-Bus's words.
      if (error && no_provider_reachable(error)) return fail(take_glib_error(error).context(kProviderNeeded));
      return fail(take_glib_error(error));
    }
    return {};
  }

  Result<void> remove() override {
    // Where no keyring exists or answers no token can be read either: nothing
    // to delete, so a signed-out user can still save settings and sign out.
    if (reach().reach != Reach::Answers) return {};
    Cancellable cancellable;
    GError* error = nullptr;
    {
      const Deadline deadline(cancellable.handle, limits_.whole_call);
      // FALSE without an error means there was no item: that is success here.
      secret_password_clear_sync(token_schema(), cancellable.handle, &error, "service", service_.c_str(), nullptr);
    }
    if (!error) return {};
    if (no_provider_reachable(error)) {
      g_error_free(error);
      return {};
    }
    return fail(take_glib_error(error));
  }

 private:
  // A service that stayed silent is not asked again for a while: the calls
  // that queue behind one another (the page's account, a processing run, a
  // sign-out) then end at once instead of each waiting the limit again.
  Reached reach() {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      if (now < silent_until_) return {Reach::Silent, silent_error_};
    }
    Reached reached = reach_service(limits_.answer);
    if (reached.reach == Reach::Silent) {
      std::lock_guard lock(mutex_);
      silent_until_ = std::chrono::steady_clock::now() + limits_.silent_pause;
      silent_error_ = reached.error;
    }
    return reached;
  }

  std::string service_;
  KeyringLimits limits_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point silent_until_{};
  Error silent_error_{""};
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring(std::string service, KeyringLimits limits) {
  return std::make_unique<SecretServiceKeyring>(std::move(service), limits);
}

}  // namespace corvalen::platform
