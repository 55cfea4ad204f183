/*
 * Parses minisign public keys and signature files into fixed-size fields and checks them with
 * libsodium's Ed25519. Text is split into lines with CR stripped, and each base64 line is trimmed
 * and decoded, its length checked before bytes are copied. verify checks the key id, then the
 * detached signature over the data or its hash, then hands over to verify_trusted_comment.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace corvalen::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void init_sodium_once() {
  // A function-local static runs sodium_init once, even when several threads verify at the same
  // time.
  static const int ready = sodium_init();
  (void)ready;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  // libsodium takes no null buffers, which an empty text and its empty result would pass.
  if (text.empty()) return std::vector<std::uint8_t>{};
  // Decoded base64 is never longer than its text, so the text's size bounds the buffer, and
  // `length` trims it afterwards.
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A last line without a newline is kept. A trailing newline adds no empty line, since the loop
    // stops on empty text.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<PublicKey> key_from_line(std::string_view line) {
  const auto bytes = from_base64(trim(line));
  // 42 bytes: the two-byte "Ed" tag, an 8-byte key id at offset 2 and the 32-byte key at offset
  // 10.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<PublicKey> key_from_pub_text(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
  return key_from_line(lines[1]);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  if (text.empty()) return fail("업데이트 공개 키 없음");
  std::optional<PublicKey> key;
  // The .pub text is recognised first by its comment prefix, then a bare key line is tried, and
  // only then the base64 of the whole .pub text, whose decoded bytes are parsed as text again.
  if (text.starts_with(kUntrusted)) {
    key = key_from_pub_text(text);
  } else if (auto bare = key_from_line(text)) {
    key = bare;
  } else if (auto decoded = from_base64(text)) {
    key = key_from_pub_text(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
  }
  if (!key) return fail("업데이트 공개 키가 잘못됨");
  return *key;
}

Result<Signature> parse_signature(std::string_view text) {
  const auto invalid = [] { return fail("서명 형식이 잘못됨"); };
  const auto lines = lines_of(text);
  // Lines past the fourth may only be blank, so trailing newlines pass but any extra text fails.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return invalid();
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!trim(lines[i]).empty()) return invalid();

  const auto main = from_base64(trim(lines[1]));
  const auto global = from_base64(trim(lines[3]));
  // 74 = 2-byte algorithm + 8-byte key id + 64-byte signature; the global signature is a bare 64
  // bytes.
  if (!main || main->size() != 74 || !global || global->size() != 64) return invalid();
  Signature signature;
  std::copy_n(main->begin(), 2, signature.algorithm.begin());
  std::copy_n(main->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(main->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  const std::string_view algorithm(signature.algorithm.data(), 2);
  if (algorithm != "Ed" && algorithm != "ED") return invalid();
  return signature;
}

Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  init_sodium_once();
  if (signature.key_id != key.key_id) return fail("다른 키로 서명됨");
  // The global signature covers the 64 signature bytes followed by the comment text, so changing
  // either one breaks it.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("신뢰 주석 서명이 맞지 않음");
  return {};
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  init_sodium_once();
  if (signature.key_id != key.key_id) return fail("다른 키로 서명됨");

  const std::string_view algorithm(signature.algorithm.data(), 2);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_size = data.size();
  // For "ED", the unkeyed 64-byte BLAKE2b hash replaces the data as the signed message; "Ed" signs
  // the data as it stands.
  if (algorithm == "ED") {
    crypto_generichash(hash.data(), hash.size(), message, message_size, nullptr, 0);
    message = hash.data();
    message_size = hash.size();
  } else if (algorithm != "Ed") {
    return fail("서명 형식이 잘못됨");
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.key.data()) != 0)
    return fail("서명이 맞지 않음");
  // The comment is checked only after the data verifies, so a bad data signature is reported ahead
  // of a forged comment.
  return verify_trusted_comment(key, signature);
}

}  // namespace corvalen::update
