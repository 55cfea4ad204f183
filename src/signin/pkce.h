#pragma once
// The secrets of one sign-in attempt (RFC 7636 PKCE with S256, and the OAuth
// state): random strings over the 66 unreserved characters of RFC 3986, drawn
// from libsodium's cryptographically secure generator.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvalen::signin {

inline constexpr std::size_t kVerifierLength = 64;
inline constexpr std::size_t kStateLength = 24;

// "A-Z a-z 0-9 - . _ ~", in this order.
inline constexpr std::string_view kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// `length` characters, each drawn independently and uniformly from kUnreserved.
std::string random_unreserved(std::size_t length);

// Unpadded base64url of SHA-256 over the verifier's bytes (43 characters).
std::string code_challenge(std::string_view verifier);

// Compares two secrets in time that depends only on their length.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace corvalen::signin
