#pragma once
// JSON on top of nlohmann-json. Reading is strict where the stored formats
// demand it; writing keeps the member order in which records are built.
// No nlohmann exception leaves this wrapper.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace corvalen::json {

using Value = nlohmann::ordered_json;

// Parses one JSON text. Fails on invalid JSON, on anything but white space
// after the value, and on an object that names a member twice.
Result<Value> parse_strict(std::string_view text);

// A parsed answer from a peer, which may repeat member names in parts the
// reader ignores. `value` keeps the last of repeated members; `repeated` lists
// every repeated member by its JSON pointer ("/segments/0/start").
struct Document {
  Value value;
  std::set<std::string> repeated;

  // Fails with "member \"{name}\" occurs twice" when the member at `pointer`
  // was repeated, so a reader refuses only the members it uses.
  Result<void> require_single(std::string_view pointer) const;
};

// Parses one JSON text like parse_strict, but accepts repeated member names
// and lists them instead of failing.
Result<Document> parse_document(std::string_view text);

// Typed member access on an object. Each getter answers:
//   the value                when the member is present with the right type;
//   std::nullopt             when the member is absent;
//   an Error                 when it is present with another type (null included).
Result<std::optional<std::string>> get_string(const Value& object, std::string_view name);
// Accepts only non-negative whole numbers written without fraction or exponent.
Result<std::optional<std::uint64_t>> get_u64(const Value& object, std::string_view name);
Result<std::optional<double>> get_number(const Value& object, std::string_view name);

// Compact form: no white space at all.
std::string to_compact(const Value& value);
// Two-space indentation, empty arrays and objects as [] and {}, no final line feed.
std::string to_pretty(const Value& value);

}  // namespace corvalen::json
