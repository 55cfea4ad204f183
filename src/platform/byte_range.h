#pragma once
// HTTP byte ranges (the Range request header and the Content-Range answer)
// for resources the shell serves in pieces, such as a meeting's audio.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvalen::platform {

// The bytes [first, last] of a resource, both included.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

struct WholeResource {
  bool operator==(const WholeResource&) const = default;
};
struct UnsatisfiableRange {
  bool operator==(const UnsatisfiableRange&) const = default;
};

// What a Range header asks of a resource of `size` bytes: one range ("bytes=
// 10-19", "bytes=10-", "bytes=-500", the last byte clamped to the end), the
// whole resource (no header, another unit, several ranges or a malformed
// header: a server may ignore those), or nothing it holds (a first byte past
// the end, or an empty resource).
using RangeRequest = std::variant<WholeResource, ByteRange, UnsatisfiableRange>;
RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size);

// "bytes FIRST-LAST/SIZE" for a partial answer.
std::string content_range(ByteRange range, std::uint64_t size);

}  // namespace corvalen::platform
