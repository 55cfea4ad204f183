#pragma once
// minisign signatures, checked with libsodium (Ed25519, BLAKE2b-512).
//
// A public key is "Ed" + 8-byte key id + 32-byte Ed25519 key, base64 on the
// second line of a .pub file. A .minisig file has four lines: an untrusted
// comment, base64 of algorithm (2 bytes) + key id (8) + signature (64), the
// line "trusted comment: {text}", and base64 of the global signature over
// signature || text. Algorithm "Ed" signs the file itself (legacy), "ED" its
// BLAKE2b-512 hash (what minisign writes by default).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvalen::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<char, 2> algorithm{};
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the forms a key is passed around in: the padded base64 of the
// two-line .pub text (how the app is configured), the .pub text itself, or its
// bare key line. Fails with "업데이트 공개 키 없음" when empty and
// "업데이트 공개 키가 잘못됨" otherwise.
Result<PublicKey> parse_public_key(std::string_view text);

// The text of a .minisig file. Fails with "서명 형식이 잘못됨".
Result<Signature> parse_signature(std::string_view text);

// Checks `data` against `signature` and `key`, then the trusted comment's
// global signature. Fails with "다른 키로 서명됨" (key ids differ),
// "서명이 맞지 않음" or "신뢰 주석 서명이 맞지 않음".
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Only the trusted comment's global signature (and the key id): what can be
// checked before the signed file is at hand. Fails with "다른 키로 서명됨" or
// "신뢰 주석 서명이 맞지 않음".
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature);

}  // namespace corvalen::update
