/*
 * Checks parse_version and Version's order with tables. Each lower/higher pair is asserted both
 * ways, equality is checked while ignoring build metadata, and a list of malformed strings must
 * each fail with the exact error text.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace corvalen::update {
namespace {

// A failed parse is recorded as a test failure, but a default Version is still returned, so the
// comparisons that follow run and report too.
Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Version{});
}

TEST(VersionTest, OrdersBySemanticVersionRules) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  const Case cases[] = {
      {"0.1.8", "0.1.9"},       // patch
      {"0.1.9", "0.1.10"},      // numbers, not text
      {"0.9.9", "0.10.0"},      // minor
      {"1.9.9", "10.0.0"},      // major
      {"1.0.0-rc.1", "1.0.0"},  // a pre-release precedes its release
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric identifiers sort first
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
  };
  for (const Case& c : cases) {
    // Checking both directions catches an order that returns equal or is not symmetric for a pair.
    EXPECT_LT(v(c.lower), v(c.higher)) << c.lower << " < " << c.higher;
    EXPECT_GT(v(c.higher), v(c.lower)) << c.higher << " > " << c.lower;
  }
  EXPECT_EQ(v("1.2.3+build.7"), v("1.2.3"));  // build metadata does not count
  EXPECT_EQ(v("0.1.8"), v("0.1.8"));
}

TEST(VersionTest, RefusesWhatIsNotASemanticVersion) {
  // Besides missing or extra core parts, the list covers a "v" prefix, leading zeros, empty
  // pre-release or build parts, surrounding spaces, a leading '-' and a non-ASCII identifier.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                           "1.2.x", " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.3-é"}) {
    auto parsed = parse_version(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text(), std::string("판 번호가 잘못됨: ") + text);
  }
}

}  // namespace
}  // namespace corvalen::update
