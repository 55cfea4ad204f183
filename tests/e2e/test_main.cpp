// The app as end-to-end tests run it: the product's code with the addresses
// of its outside services taken from the environment when set, so each test
// can start its own stand-ins on free loopback ports. Never shipped.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/endpoints.h"
#include "app/run.h"
#include "build_config.h"

namespace corvalen::app {

namespace {

std::string from_env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

Endpoints endpoints() {
  return {.backend_url = from_env("CORVALEN_TEST_BACKEND_URL", build_config::backend_url),
          .google_auth_url = from_env("CORVALEN_TEST_GOOGLE_AUTH_URL", build_config::google_auth_url),
          .google_client_id = from_env("CORVALEN_TEST_GOOGLE_CLIENT_ID", build_config::google_client_id),
          .workspace_domain = from_env("CORVALEN_TEST_WORKSPACE_DOMAIN", build_config::workspace_domain),
          .update_pubkey = from_env("CORVALEN_TEST_UPDATE_PUBKEY", build_config::update_pubkey)};
}

std::optional<std::filesystem::path> preset_save_folder() {
  const char* folder = std::getenv("CORVALEN_TEST_SAVE_DIR");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::filesystem::path(folder);
}

// CORVALEN_TEST_SYSTEM_ROOT: a folder that plays the system's root for the
// renderer's facts (a graphics driver's files).
std::filesystem::path system_root() { return from_env("CORVALEN_TEST_SYSTEM_ROOT", "/"); }

// The user's session as ./dev demo found it, for the browser that sign-in
// starts: each variable the demo replaced, from CORVALEN_TEST_USER_{name}.
platform::HandlerEnvironment link_handler_environment() {
  platform::HandlerEnvironment environment;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                           "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "DBUS_SESSION_BUS_ADDRESS"}) {
    const char* value = std::getenv((std::string("CORVALEN_TEST_USER_") + name).c_str());
    if (value == nullptr) continue;
    environment.emplace_back(name, *value != '\0' ? std::optional<std::string>(value) : std::nullopt);
  }
  return environment;
}

// corvalen-test-next is the same app built as a newer version, to be
// published as an update in end-to-end tests.
std::string app_version() {
#ifdef CORVALEN_TEST_APP_VERSION
  return CORVALEN_TEST_APP_VERSION;
#else
  return build_config::version;
#endif
}

// CORVALEN_TEST_END_OFFER_AFTER_MS shortens the minute the end offer waits
// after a call, so a test need not wait it out.
awareness::DetectorTimings offer_timings() {
  awareness::DetectorTimings timings;
  if (const char* end_after = std::getenv("CORVALEN_TEST_END_OFFER_AFTER_MS");
      end_after != nullptr && *end_after != '\0')
    timings.end_after = std::chrono::milliseconds(std::strtol(end_after, nullptr, 10));
  return timings;
}

}  // namespace corvalen::app

int main(int argc, char** argv) { return corvalen::app::run(argc, argv); }
