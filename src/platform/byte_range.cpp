/*
 * Turns one Range header value into a whole, part or unsatisfiable answer for a resource of a
 * given size. parse_byte_range splits at '=', checks the unit, turns away lists, splits at '-',
 * then reads each trimmed end with number(). Any form it cannot read falls back to the whole
 * resource. A readable range that starts at or past the end is unsatisfiable.
 */
#include "platform/byte_range.h"

#include <limits>
#include <optional>

namespace corvalen::platform {

namespace {

// Only spaces and tabs are stripped, so " bytes=1-2 " reads as "bytes" and "1-2".
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Decimal digits only; a number past 2^64 - 1 saturates there (it is past
// any size all the same).
std::optional<std::uint64_t> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  for (const char digit : digits) {
    // Signs fail here too, so "bytes=+1-2" gets the whole resource.
    if (digit < '0' || digit > '9') return std::nullopt;
    const auto add = static_cast<std::uint64_t>(digit - '0');
    // value * 10 + add would pass kMost exactly when value > (kMost - add) / 10; once saturated,
    // value stays at kMost.
    value = value > (kMost - add) / 10 ? kMost : value * 10 + add;
  }
  return value;
}

bool unit_is_bytes(std::string_view unit) {
  constexpr std::string_view kBytes = "bytes";
  if (unit.size() != kBytes.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i)
    if ((unit[i] | 0x20) != kBytes[i]) return false;
  return true;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, std::uint64_t size) {
  constexpr ByteRange kWhole{};
  constexpr ByteRange kUnsatisfiable{.answer = RangeAnswer::Unsatisfiable};
  const auto equals = header.find('=');
  if (equals == std::string_view::npos || !unit_is_bytes(trimmed(header.substr(0, equals)))) return kWhole;
  const std::string_view spec = trimmed(header.substr(equals + 1));
  // Any comma means a list of ranges, which is answered whole.
  if (spec.find(',') != std::string_view::npos) return kWhole;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return kWhole;
  const std::string_view from = trimmed(spec.substr(0, dash));
  const std::string_view to = trimmed(spec.substr(dash + 1));

  if (from.empty()) {  // the last n bytes
    const auto suffix = number(to);
    if (!suffix) return kWhole;
    // "-0" asks for no bytes, and an empty resource has no last bytes.
    if (*suffix == 0 || size == 0) return kUnsatisfiable;
    // Suffix 100 with size 1000 gives 900..999; suffix 5000 is clamped by min to give 0..999.
    return {.answer = RangeAnswer::Part, .first = size - std::min(*suffix, size), .last = size - 1};
  }
  const auto first = number(from);
  if (!first) return kWhole;
  std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  if (!to.empty()) {
    const auto given = number(to);
    // A reversed range such as "5-1" counts as unreadable and gets the whole resource, checked
    // before the size.
    if (!given || *given < *first) return kWhole;
    last = *given;
  }
  // This also covers size 0, which keeps size - 1 on the next line from wrapping.
  if (*first >= size) return kUnsatisfiable;
  // "990-5000" with size 1000 clamps to 990..999; an open end "500-" becomes 500..999.
  return {.answer = RangeAnswer::Part, .first = *first, .last = std::min(last, size - 1)};
}

}  // namespace corvalen::platform
