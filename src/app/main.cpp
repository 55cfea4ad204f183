/*
 * Supplies this build's settings to the shared start-up code. The endpoints and version come from
 * build_config, and the other hooks return defaults: default detector timings, no preset save
 * folder, "/" as the system root and an empty handler environment. main passes argc and argv
 * straight to run.
 */
#include "app/endpoints.h"
#include "app/run.h"
#include "build_config.h"

namespace corvalen::app {

Endpoints endpoints() {
  return {.backend_url = build_config::backend_url,
          .google_auth_url = build_config::google_auth_url,
          .google_client_id = build_config::google_client_id,
          .workspace_domain = build_config::workspace_domain,
          .update_pubkey = build_config::update_pubkey};
}

std::string app_version() { return build_config::version; }

awareness::DetectorTimings offer_timings() { return {}; }

std::optional<std::filesystem::path> preset_save_folder() { return std::nullopt; }

std::filesystem::path system_root() { return "/"; }
platform::HandlerEnvironment link_handler_environment() { return {}; }

}  // namespace corvalen::app

// The process's exit status is whatever run returns.
int main(int argc, char** argv) { return corvalen::app::run(argc, argv); }
