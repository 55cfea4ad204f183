// Readers of the backend's sign-in answers: any body gives the token and
// e-mail or an error, and a refusal's reason, never a crash. A success read,
// written back and read again is the same answer; an error never quotes the
// body (it may carry the token); a reason is valid UTF-8, the same each time,
// and the fixed text when no body could be read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/unicode.h"
#include "fuzz_check.h"
#include "signin/login.h"
#include "signin/login_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen;
  using fuzz::check;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (const auto login = signin::decode_login(body)) {
    const auto again =
        signin::decode_login(json::to_compact(json::Value{{"token", login->token}, {"email", login->email}}));
    check(again.has_value() && again->token == login->token && again->email == login->email);
  } else {
    check(login.error().text().find("last read") == std::string::npos);
  }

  const std::string reason = signin::login_refusal(std::string(body)).text();
  check(unicode::is_valid_utf8(reason));
  check(signin::login_refusal(std::string(body)).text() == reason);
  check(signin::login_refusal(fail("connection reset")).text() == signin::kLoginFailed);
  return 0;
}
