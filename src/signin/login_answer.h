#pragma once
// The backend's answers to the sign-in exchange (`/auth/google`), read as
// outside input: the token and e-mail of a success, the reason of a refusal.

#include <string>
#include <string_view>

#include "core/error.h"

namespace corvalen::signin {

struct LoginAnswer {
  std::string token;
  std::string email;
};

// A success's body: a JSON object with string members `token` and `email`,
// each at most once. The error never quotes the body (it carries the token).
Result<LoginAnswer> decode_login(std::string_view body);

// A refusal's reason: the body's `error` when it is a string named once,
// else kLoginFailed (also for a body that could not be read).
Error login_refusal(const Result<std::string>& body);

}  // namespace corvalen::signin
