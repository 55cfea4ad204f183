#include "signin/pkce.h"

#include <sodium.h>

#include <mutex>

namespace corvalen::signin {

namespace {

void init_sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails only when the system has no entropy source; the generator then
    // aborts on first use rather than hand out predictable bytes.
    if (sodium_init() < 0) return;
  });
}

}  // namespace

std::string random_unreserved(std::size_t length) {
  init_sodium_once();
  std::string out;
  out.reserve(length);
  // randombytes_uniform draws without modulo bias.
  for (std::size_t i = 0; i < length; ++i) out += kUnreserved[randombytes_uniform(kUnreserved.size())];
  return out;
}

std::string code_challenge(std::string_view verifier) {
  init_sodium_once();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(sizeof digest, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), digest, sizeof digest, variant);
  out.pop_back();  // the terminating NUL
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  // The length of the state is public (fixed); its bytes are not.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace corvalen::signin
