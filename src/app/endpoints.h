#pragma once
// Where the app's outside services are. Only the executable decides: the
// product reads the build-time settings alone (the sign-in token goes to the
// backend, so no environment may redirect it); the test build `corvalen-test`
// lets the end-to-end tests point it at stand-ins on the loopback interface.

#include <filesystem>
#include <optional>
#include <string>

#include "awareness/call_detector.h"
#include "platform/opener.h"

namespace corvalen::app {

struct Endpoints {
  std::string backend_url;       // origin of the organisation's backend, no trailing slash
  std::string google_auth_url;   // origin of Google's authorisation endpoint
  std::string google_client_id;  // OAuth client identifier
  std::string workspace_domain;  // accounts must belong to this domain
  std::string update_pubkey;     // public key that update archives must be signed with
};

// False while the build's settings are the placeholders, so sign-in cannot
// work: the backend is the reserved name "backend.invalid", or the client id
// is the placeholder and the authorisation goes to Google itself. (The demo
// and the tests point both at a stand-in, which accepts any client id.)
bool signin_configured(const Endpoints& endpoints);

// Defined once per executable (src/app/main.cpp, tests/e2e/test_main.cpp).
Endpoints endpoints();

// Where exports are saved without asking: nothing in the product, which
// always shows the desktop's save dialog. The test build answers from
// CORVALEN_TEST_SAVE_DIR (a folder; the file keeps its suggested name), so
// that tests need not answer the desktop's dialog. Defined beside endpoints().
std::optional<std::filesystem::path> preset_save_folder();

// This build's version (what the page shows, what updates compare against);
// defined beside endpoints(). End-to-end tests build a second, newer app.
std::string app_version();

// The root under which the system's facts for WebKit's renderer are read
// (platform/webkit_renderer.h): "/" in the product; the test build lets
// CORVALEN_TEST_SYSTEM_ROOT name a folder that plays the system, so a test
// can show a driver that is not there. Defined beside endpoints().
std::filesystem::path system_root();

// When the call offers show (after 5 s of a call's capture; 60 s after it
// ended); defined beside endpoints(). Only the test build may shorten them.
awareness::DetectorTimings offer_timings();

// What the browser and other link handlers are started with: nothing changed
// in the product. The test build, as `./dev demo` runs it in folders and a
// session bus of its own, gives them the user's own (CORVALEN_TEST_USER_HOME,
// …_XDG_CONFIG_HOME and the like; set but empty removes the variable), so
// sign-in opens the user's browser with the user's profile. Defined beside
// endpoints().
platform::HandlerEnvironment link_handler_environment();

}  // namespace corvalen::app
