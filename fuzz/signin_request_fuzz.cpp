// The loopback listener's reading of a browser request: any bytes give a
// target and query values or nothing, never a crash; decoded values are
// valid UTF-8, and encoding then decoding gives the text back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/unicode.h"
#include "signin/redirect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen;
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const std::string_view query = signin::target_query(signin::request_target(request));
  for (const char* name : {"state", "code", "error"}) {
    const auto value = signin::query_value(query, name);
    if (value && !unicode::is_valid_utf8(*value)) std::abort();
  }
  if (signin::percent_decode(signin::percent_encode_all(request)) != request) std::abort();
  return 0;
}
