#include "platform/byte_range.h"

#include <charconv>

#include <fmt/format.h>

namespace corvalen::platform {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A non-empty run of decimal digits and nothing else.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return WholeResource{};
  std::string_view spec = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (!spec.starts_with(kUnit)) return WholeResource{};
  spec = trim(spec.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return WholeResource{};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return WholeResource{};
  const std::string_view from = trim(spec.substr(0, dash));
  const std::string_view to = trim(spec.substr(dash + 1));

  if (from.empty()) {  // the last N bytes
    const auto suffix = number(to);
    if (!suffix) return WholeResource{};
    if (*suffix == 0 || size == 0) return UnsatisfiableRange{};
    return ByteRange{size - std::min(*suffix, size), size - 1};
  }
  const auto first = number(from);
  if (!first) return WholeResource{};
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto given = number(to);
    if (!given || *given < *first) return WholeResource{};
    last = std::min(*given, last);
  }
  if (*first >= size) return UnsatisfiableRange{};
  return ByteRange{*first, last};
}

std::string content_range(ByteRange range, std::uint64_t size) {
  return fmt::format("bytes {}-{}/{}", range.first, range.last, size);
}

}  // namespace corvalen::platform
