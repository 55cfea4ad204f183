/*
 * Turns the backend's /auth/google answers into results. decode_login parses a success body,
 * rejects a token or email named twice, and returns both strings. login_refusal takes a string
 * `error` from a refusal body and otherwise falls back to kLoginFailed. Parse errors lose their
 * quoted input before they reach the caller.
 */
#include "signin/login_answer.h"

#include "core/json.h"
#include "signin/login.h"

namespace corvalen::signin {

namespace {

// The decoder's text without nlohmann's "; last read: '…'" tail, which quotes
// the body it choked on, and the body carries the token.
Error without_quoted_input(const Error& error) {
  std::string text = error.text();
  // Erasing from the marker to the end keeps the parser's position and reason but drops the quoted
  // bytes.
  if (const auto quote = text.find("; last read:"); quote != std::string::npos) text.erase(quote);
  return Error(std::move(text));
}

}  // namespace

Result<LoginAnswer> decode_login(std::string_view body) {
  auto parsed = json::parse_document(body);
  if (!parsed) return fail(without_quoted_input(parsed.error()));
  const json::Value& root = parsed->value;
  if (!root.is_object()) return fail("the answer is not a JSON object");
  TRY_VOID(parsed->require_single("/token"));
  TRY_VOID(parsed->require_single("/email"));
  const auto token = TRY(json::get_string(root, "token"));
  const auto email = TRY(json::get_string(root, "email"));
  if (!token) return fail("member \"token\" is missing");
  if (!email) return fail("member \"email\" is missing");
  return LoginAnswer{*token, *email};
}

Error login_refusal(const Result<std::string>& body) {
  if (body) {
    if (const auto parsed = json::parse_document(*body);
        parsed && parsed->value.is_object() && parsed->require_single("/error")) {
      const json::Value& root = parsed->value;
      if (const auto found = root.find("error"); found != root.end() && found->is_string()) {
        return Error(found->get<std::string>());
      }
    }
  }
  return Error(std::string(kLoginFailed));
}

}  // namespace corvalen::signin
