/*
 * Parses semantic version strings into Version and orders them. parse_version first peels off the
 * build metadata after '+', which is validated and then dropped, and then the pre-release after
 * the first '-'. It then demands exactly three numeric core parts. The helpers enforce non-empty
 * parts, the allowed ASCII characters and the ban on leading zeros. Version's <=> compares the
 * core numbers, then whether a pre-release is present, then pre-release identifiers pairwise
 * through compare_identifier.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace corvalen::update {

namespace {

// Empty parts are kept: "a..b" gives {"a", "", "b"} and "" gives {""}. The callers' non-empty
// checks therefore refuse doubled, leading or trailing dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view text) {
  // "0" is accepted but "01" is not. from_chars fails with result_out_of_range above 2^64 - 1, so
  // oversized numbers are refused too.
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ASCII letters, digits and '-' only, so "é" fails.
bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = is_digits(a), b_number = is_digits(b);
  if (a_number && b_number) {
    // Without leading zeros, a longer digit string is the larger number: "11" against "2" compares
    // sizes 2 and 1 and gives greater.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
    return a <=> b;
  }
  // A numeric identifier sorts before an alphanumeric one: "1" < "beta".
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  // Compares character codes, so "alpha" < "beta" and any uppercase letter sorts before any
  // lowercase one.
  return a <=> b;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto order = major <=> other.major; order != 0) return order;
  if (auto order = minor <=> other.minor; order != 0) return order;
  if (auto order = patch <=> other.patch; order != 0) return order;
  // A release sorts after its own pre-releases.
  if (prerelease.empty() != other.prerelease.empty())
    return prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // When all shared identifiers are equal, the longer list is greater: "alpha" < "alpha.1".
  const std::size_t common = std::min(prerelease.size(), other.prerelease.size());
  for (std::size_t i = 0; i < common; ++i)
    if (auto order = compare_identifier(prerelease[i], other.prerelease[i]); order != 0) return order;
  return prerelease.size() <=> other.prerelease.size();
}

Result<Version> parse_version(std::string_view text) {
  const auto invalid = [&] { return fail("판 번호가 잘못됨: " + std::string(text)); };
  std::string_view rest = text;
  // '+' is cut first, so a '-' inside the build part, as in "1.0.0+build-7", is not taken for a
  // pre-release. Build identifiers may carry leading zeros, since only is_identifier checks them.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split(rest.substr(plus + 1), '.'))
      if (!is_identifier(part)) return invalid();
    rest = rest.substr(0, plus);
  }
  Version version;
  // The first '-' starts the pre-release, so "1.0.0-rc-1" has the single identifier "rc-1". For
  // "-1.2.3" the core is empty, splits into one part and is refused.
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split(rest.substr(dash + 1), '.')) {
      // A numeric pre-release identifier must pass number: "0" is accepted, "01" is refused.
      if (!is_identifier(part) || (is_digits(part) && !number(part))) return invalid();
      version.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(rest, '.');
  if (core.size() != 3) return invalid();
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return invalid();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace corvalen::update
