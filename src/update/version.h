#pragma once
// Semantic versions ("1.4.2", "2.0.0-rc.1", "1.0.0+build.7") and their order:
// numeric core first, a pre-release sorts before its release, pre-release
// identifiers compare numerically when both are numbers, build metadata is
// ignored.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvalen::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after "-"

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Fails with "판 번호가 잘못됨: {text}" for anything but MAJOR.MINOR.PATCH with
// optional "-pre.release" and "+build" parts (no leading zeros, no "v").
Result<Version> parse_version(std::string_view text);

}  // namespace corvalen::update
