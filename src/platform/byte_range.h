#pragma once
// The answer to a Range request header for a resource of a known size, as
// the media server gives it: one range only, its end clamped to the size.

#include <cstdint>
#include <string_view>

namespace corvalen::platform {

enum class RangeAnswer {
  Whole,          // 200 with the whole resource: no Range, an unreadable one, or several ranges
  Part,           // 206 with bytes first..last
  Unsatisfiable,  // 416: the range starts at or past the end
};

struct ByteRange {
  RangeAnswer answer = RangeAnswer::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive; meaningful for Part only
};

// `header` is the Range header's value ("" when there is none). Forms:
// "bytes=a-b", "bytes=a-" and "bytes=-n" (the last n bytes). A list of
// ranges gets the whole resource rather than a multipart answer; so does any
// value that is not one of those forms (RFC 9110 lets a server ignore it).
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace corvalen::platform
