/*
 * Checks a table of Range headers against the answers expected for each resource size. It also
 * checks the Content-Range text and the length of a range.
 */
#include "platform/byte_range.h"

#include <gtest/gtest.h>

namespace corvalen::platform {
namespace {

TEST(ByteRange, WhatARangeHeaderAsksOfAResource) {
  struct Case {
    // A null header is passed on as an empty optional, the "no Range header" case.
    const char* header;  // nullptr: no header
    std::uint64_t size;
    RangeRequest expected;
  };
  // The cases cover clamping, suffix ranges, padding and the 416 cases. They also cover what falls
  // back to the whole resource: lists, other units, reversed ends, non-digits, a lone number and a
  // sign. The last case has a size past 2^32.
  const Case cases[] = {
      {nullptr, 1000, WholeResource{}},
      {"bytes=0-", 1000, ByteRange{0, 999}},
      {"bytes=0-0", 1000, ByteRange{0, 0}},
      {"bytes=10-19", 1000, ByteRange{10, 19}},
      {"bytes=500-", 1000, ByteRange{500, 999}},
      {"bytes=990-5000", 1000, ByteRange{990, 999}},  // clamped to the end
      {"bytes=-100", 1000, ByteRange{900, 999}},
      {"bytes=-5000", 1000, ByteRange{0, 999}},
      {" bytes=1-2 ", 1000, ByteRange{1, 2}},
      {"bytes=1000-", 1000, UnsatisfiableRange{}},
      {"bytes=2000-3000", 1000, UnsatisfiableRange{}},
      {"bytes=-0", 1000, UnsatisfiableRange{}},
      {"bytes=0-", 0, UnsatisfiableRange{}},
      {"bytes=0-1,5-6", 1000, WholeResource{}},  // several ranges: the whole resource
      {"items=0-1", 1000, WholeResource{}},
      {"bytes=5-1", 1000, WholeResource{}},
      {"bytes=a-b", 1000, WholeResource{}},
      {"bytes=-", 1000, WholeResource{}},
      {"bytes=1", 1000, WholeResource{}},
      {"bytes=+1-2", 1000, WholeResource{}},
      {"bytes=7199999999-", 7200000044, ByteRange{7199999999, 7200000043}},
  };
  for (const Case& c : cases) {
    // Labels a failure with its header.
    SCOPED_TRACE(c.header ? c.header : "(none)");
    const auto header = c.header ? std::optional<std::string_view>(c.header) : std::nullopt;
    EXPECT_EQ(parse_range(header, c.size), c.expected);
  }
}

TEST(ByteRange, ContentRangeNamesBothEndsAndTheSize) {
  EXPECT_EQ(content_range(ByteRange{0, 99}, 1000), "bytes 0-99/1000");
  // Both ends are inclusive, so 10..19 is 10 bytes.
  EXPECT_EQ(ByteRange(10, 19).length(), 10u);
}

}  // namespace
}  // namespace corvalen::platform
