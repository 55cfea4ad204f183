/*
 * Tells whether sign-in can work: not with the placeholder backend, nor with the placeholder
 * client id sent to Google's own origin.
 */
#include "app/endpoints.h"

#include "build_config.h"

namespace corvalen::app {

bool signin_configured(const Endpoints& endpoints) {
  if (endpoints.backend_url == build_config::placeholder_backend_url) return false;
  return endpoints.google_client_id != build_config::placeholder_google_client_id ||
         endpoints.google_auth_url != build_config::google_origin;
}

}  // namespace corvalen::app
