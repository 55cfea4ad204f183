// minisign readers and the signature check: any .minisig text and any public
// key text give a value or an error text, never a crash. The input's first
// line is read as a public key, the rest as the .minisig text of a fixed
// archive, so seeds made by the minisign command reach a passing check; a
// signature that passes must fail for any other archive bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/minisign.h"

namespace {
constexpr std::string_view kArchive = "release archive bytes\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen::update;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Every form of key text and of signature text on the whole input.
  (void)parse_public_key(input);
  (void)parse_signature(input);

  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const auto key = parse_public_key(input.substr(0, line_end));
  const auto signature = parse_signature(input.substr(line_end + 1));
  if (!key || !signature) return 0;
  if (!verify(*key, *signature, kArchive)) return 0;
  if (verify(*key, *signature, std::string(kArchive) + "x")) std::abort();
  return 0;
}
