/*
 * Runs the browser sign-in. It opens a loopback listener, sends the browser to the authorisation
 * page with a PKCE challenge and a random state, waits on a blocking worker for the redirect's
 * code, exchanges the code and verifier at the backend for a token and email, and stores both in
 * the keyring settings. The listener must be opened before the URL is built, because the redirect
 * URI carries its port. get_account checks the stored token with the backend; logout clears the
 * token and email.
 */
#include "signin/login.h"

#include <fmt/format.h>

#include "account/settings.h"
#include "backend/backend.h"
#include "core/json.h"
#include "signin/login_answer.h"
#include "signin/pkce.h"
#include "signin/redirect.h"

namespace corvalen::signin {

namespace {

Result<LoginAnswer> exchange(const SigninContext& context, const std::string& code, const std::string& verifier,
                             const std::string& redirect_uri) {
  json::Value body = json::Value::object();
  body["code"] = code;
  body["verifier"] = verifier;
  body["redirect_uri"] = redirect_uri;
  // The backend gets the redirect URI that the authorisation URL carried and the verifier whose
  // challenge was sent. A non-success status becomes a refusal text before the body's own error is
  // checked.
  const auto answer = TRY(backend::BackendClient(context.backend_url).post_json("/auth/google", std::nullopt, body));
  if (!backend::is_success(answer.status)) return fail(login_refusal(answer.body));
  if (!answer.body) return fail(answer.body.error());
  return decode_login(*answer.body);
}

}  // namespace

std::string authorization_url(std::string_view auth_origin, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state, std::string_view workspace_domain) {
  // Only the redirect URI is percent-encoded here; the other values are inserted as given, so they
  // must already be URL-safe.
  return fmt::format(
      "{}/o/oauth2/v2/auth?client_id={}&redirect_uri={}&response_type=code&scope=openid%20email%20profile"
      "&code_challenge={}&code_challenge_method=S256&state={}&hd={}&prompt=select_account",
      auth_origin, client_id, percent_encode_all(redirect_uri), challenge, state, workspace_domain);
}

Result<std::string> login(const SigninContext& context) {
  if (!context.configured) return fail(std::string(kSigninNotConfigured));
  LoopbackListener listener = TRY(open_loopback_listener());
  const std::string redirect_uri = listener.redirect_uri();
  const std::string verifier = random_unreserved(kVerifierLength);
  const std::string state = random_unreserved(kStateLength);
  const std::string url = authorization_url(context.google_auth_url, context.google_client_id, redirect_uri,
                                            code_challenge(verifier), state, context.workspace_domain);
  // When show_address is set, failing to open a browser does not end the sign-in: the URL is shown
  // with the failure text and the wait goes on.
  if (auto opened = context.opener.open_uri(url); !opened) {
    // The browser's own text is often English and names no action.
    if (!context.show_address) return fail(std::move(opened).error().context("브라우저를 열 수 없음"));
    context.show_address(url, opened.error().text());
  }

  auto waited = context.runtime
                    .spawn_blocking([listener = std::move(listener), state, times = context.listener_times]() mutable {
                      return wait_for_code(std::move(listener), state, times);
                    })
                    .get();
  // The outer TRY unwraps the worker's result; the inner one unwraps the wait's own failure, such
  // as a timeout or a cancel.
  const std::string code = TRY(TRY(std::move(waited)));

  const LoginAnswer signed_in = TRY(exchange(context, code, verifier, redirect_uri));
  TRY_VOID(account::update_settings(context.keyring, [&](account::Settings& settings) {
    settings.token = signed_in.token;
    settings.email = signed_in.email;
  }));
  if (context.raise_window) context.raise_window();
  return signed_in.email;
}

std::string get_account(const SigninContext& context) {
  const account::Settings settings = account::load_settings(context.keyring);
  if (settings.token.empty()) return {};

  backend::BackendRequest check;
  check.method = backend::HttpMethod::Post;
  check.path = "/check";
  check.bearer = settings.token;
  const auto answer = backend::BackendClient(context.backend_url).send(check);
  // A failed request or any status but 401 keeps the stored account, so being offline does not
  // sign the user out.
  if (!answer || answer->status != 401) return settings.email;

  // Only the rejected token is forgotten: a sign-in that finished meanwhile
  // stored a new one, which stays.
  (void)account::update_settings(context.keyring, [&](account::Settings& current) {
    if (current.token == settings.token) current.token.clear();
  });
  return {};
}

Result<void> logout(platform::Keyring& keyring) {
  return account::update_settings(keyring, [](account::Settings& settings) {
    settings.token.clear();
    settings.email.clear();
  });
}

}  // namespace corvalen::signin
