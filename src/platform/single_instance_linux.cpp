// Single instance on Linux: GApplication on the session bus, plus an flock in
// the user's runtime folder.
//
// The bus gives the hand-over (a later start calls Activate or ActivateAction
// on the primary's org.freedesktop.Application object and waits for the
// answer); the lock keeps a second primary out where no common bus exists (no
// session bus, or two sessions of one user), since both would run the
// start-up repair over the same meetings.
//
// GApplication is registered but not run: its bus calls are dispatched by the
// default main context, which the GTK main loop runs, so requests arrive on
// the main thread once the window's loop runs.

#include "platform/glib_error.h"
#include "platform/paths.h"
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>

namespace corvalen::platform {

namespace {

// A primary answers from its main loop, which a recording's start may hold
// for up to 15 s.
constexpr int kCallTimeoutMs = 20000;
// A primary that is ending (or was replaced by exec for an update) may still
// own its name a moment after its lock is gone: try again for this long.
constexpr auto kClaimPatience = std::chrono::seconds(5);

class LockClaim final : public InstanceClaim {
 public:
  explicit LockClaim(int fd) : fd_(fd) {}
  ~LockClaim() override { ::close(fd_); }  // closing releases the flock

 private:
  int fd_;
};

class BusClaim final : public InstanceClaim {
 public:
  BusClaim(GApplication* application, std::unique_ptr<InstanceClaim> lock, std::unique_ptr<InstanceConfig> config)
      : application_(application), lock_(std::move(lock)), config_(std::move(config)) {}
  ~BusClaim() override { g_object_unref(application_); }

 private:
  GApplication* application_;
  std::unique_ptr<InstanceClaim> lock_;
  std::unique_ptr<InstanceConfig> config_;  // the handlers' data
};

// $XDG_RUNTIME_DIR is private to the user (0700, the user's own) by the base
// directory rules; without it, the settings folder, which is the user's too.
// /tmp would let another user hold our lock.
Result<std::filesystem::path> lock_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime);
  const auto config = app_config_dir();
  if (!config) return fail("no runtime or settings folder for the instance lock");
  std::error_code ignored;
  std::filesystem::create_directories(*config, ignored);
  ::chmod(config->c_str(), 0700);
  return *config;
}

// The primary's object path, as GApplication derives it from the id.
std::string object_path(const std::string& app_id) {
  std::string path = "/" + app_id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// Asks the primary to act and waits for its answer, so the request is known
// to have arrived before this process ends.
Result<void> hand_over(GDBusConnection* bus, const std::string& app_id, const std::string& action) {
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  if (const char* startup = std::getenv("DESKTOP_STARTUP_ID"); startup != nullptr && *startup != '\0')
    g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
  GVariant* parameters = action.empty()
                             ? g_variant_new("(a{sv})", &platform_data)
                             : g_variant_new("(s@ava{sv})", action.c_str(),
                                             g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0), &platform_data);
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, app_id.c_str(), object_path(app_id).c_str(), "org.freedesktop.Application",
                                  action.empty() ? "Activate" : "ActivateAction", parameters, nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (reply) g_variant_unref(reply);
  if (!error) return {};
  return fail(take_glib_error(error));
}

void add_actions(GApplication* application, InstanceConfig* config) {
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* config = static_cast<InstanceConfig*>(data);
                     if (config->on_request) config->on_request("");
                   }),
                   config);
  for (const std::string& name : config->actions) {
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                       auto* config = static_cast<InstanceConfig*>(data);
                       if (config->on_request) config->on_request(g_action_get_name(G_ACTION(action)));
                     }),
                     config);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);
  }
}

}  // namespace

Result<std::unique_ptr<InstanceClaim>> try_lock_instance(const std::string& app_id, const std::string& folder) {
  const std::filesystem::path path = std::filesystem::path(folder) / (app_id + ".lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_error(errno).context(path.filename().string()));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return std::unique_ptr<InstanceClaim>();
    return fail(errno_error(code).context(path.filename().string()));
  }
  return std::unique_ptr<InstanceClaim>(std::make_unique<LockClaim>(fd));
}

Result<Claim> claim_single_instance(InstanceConfig config, const std::string& action) {
  const auto deadline = std::chrono::steady_clock::now() + kClaimPatience;
  auto owned = std::make_unique<InstanceConfig>(std::move(config));
  const std::string app_id = owned->app_id;
  const std::filesystem::path folder = TRY(lock_folder());
  for (;;) {
    GApplication* application = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    add_actions(application, owned.get());
    GError* error = nullptr;
    bool held_elsewhere = false;
    Result<void> handed;
    if (!g_application_register(application, nullptr, &error)) {
      // Another copy owned the name but did not answer GApplication's own
      // question (its list of actions): gone meanwhile, or hung.
      handed = fail(take_glib_error(error));
    } else if (g_application_get_is_remote(application)) {
      handed = hand_over(g_application_get_dbus_connection(application), app_id, action);
      if (handed) {
        g_object_unref(application);
        return Claim{.outcome = ClaimOutcome::HandedOver, .claim = nullptr};
      }
    } else {
      auto lock = try_lock_instance(app_id, folder);
      if (!lock) {
        g_object_unref(application);
        return fail(std::move(lock).error());
      }
      if (*lock) {
        // The notifier (notifier_gio.cpp) sends through the primary's application.
        g_application_set_default(application);
        return Claim{.outcome = ClaimOutcome::Primary,
                     .claim = std::make_unique<BusClaim>(application, std::move(*lock), std::move(owned))};
      }
      // Held by a copy on no bus or on another one: nothing to hand over to,
      // unless that copy is on its way out.
      held_elsewhere = true;
    }
    g_object_unref(application);
    if (std::chrono::steady_clock::now() >= deadline) {
      if (held_elsewhere) return Claim{.outcome = ClaimOutcome::Running, .claim = nullptr};
      return fail(std::move(handed).error().context("the running copy did not answer"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace corvalen::platform
