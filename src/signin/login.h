#pragma once
// The account commands: `login` (Google's authorisation-code flow for native
// apps with a loopback redirect and PKCE, the code handed to the backend for
// the app's token), `get_account` and `logout`.

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/runtime.h"
#include "platform/keyring.h"
#include "platform/opener.h"
#include "signin/listener.h"

namespace corvalen::signin {

inline constexpr std::string_view kLoginFailed = "로그인 실패";
// The answer to `login` in a build without the organisation's sign-in
// settings (its backend and client id are the placeholders).
inline constexpr std::string_view kSigninNotConfigured = "로그인 설정이 없는 빌드";

// Where sign-in goes and what it reaches. Everything referenced outlives every
// call.
struct SigninContext {
  platform::Keyring& keyring;
  platform::Opener& opener;     // opens the authorisation URL in the browser
  runtime::Runtime& runtime;    // the listener waits on one of its workers
  std::string backend_url;      // origin, no trailing slash
  std::string google_auth_url;  // origin of the authorisation endpoint
  std::string google_client_id;
  std::string workspace_domain;
  std::function<void()> raise_window;  // brings the main window to the front; may do nothing
  ListenerTimes listener_times{};
  // False in a build whose settings cannot sign anyone in; `login` then
  // refuses at once instead of opening a sign-in page that cannot work.
  bool configured = true;
  // Where no browser could be opened: given the authorisation URL and the
  // opener's text, it shows the user the address to open by hand, and the
  // attempt waits for it as for a browser. Unset: the attempt ends with the
  // opener's text.
  std::function<void(const std::string& address, const std::string& why)> show_address{};
};

// The authorisation URL: `auth_origin` + "/o/oauth2/v2/auth" and the query in
// its fixed order; only the redirect URI is percent-encoded.
std::string authorization_url(std::string_view auth_origin, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state, std::string_view workspace_domain);

// Runs one sign-in attempt and answers the signed-in e-mail. Blocks until the
// user has finished in the browser (up to the listener's deadline); call it
// from a task. Errors: kSigninNotConfigured, the system's text (listener), the opener's text
// (only without `show_address`),
// kLoginTimedOut, kLoginCancelled, the HTTP client's text, the backend's
// `error` or kLoginFailed, the decoder's text, the settings save error. On
// failure the settings are untouched and the listener is closed. The code,
// verifier and token never appear in an error.
Result<std::string> login(const SigninContext& context);

// The signed-in e-mail, or "" when nobody is signed in: no token means no
// network call; a token the backend answers 401 to on /check is forgotten
// (the e-mail stays); any other answer or no answer keeps the e-mail. Blocks
// on the network; call it from a task. Never fails.
std::string get_account(const SigninContext& context);

// Forgets token and e-mail, keeps the glossary. The settings save error.
Result<void> logout(platform::Keyring& keyring);

}  // namespace corvalen::signin
