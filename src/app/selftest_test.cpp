#include "app/selftest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::app {
namespace {

TEST(SelftestSeconds, OnlyPlainUnsignedDecimalsThatFit64Bits) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"3", 3},
      {"0", 0},
      {"007", 7},
      {"+3", 3},
      {"18446744073709551615", kMax},
      {"+18446744073709551615", kMax},
      {"18446744073709551616", std::nullopt},  // overflow
      {"99999999999999999999999", std::nullopt},
      {"-3", std::nullopt},
      {"-0", std::nullopt},
      {"+", std::nullopt},
      {"++3", std::nullopt},
      {"+-3", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"3s", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3.5", std::nullopt},
      {"0x10", std::nullopt},
      {"٣", std::nullopt},  // a digit of another script
  };
  for (const auto& c : cases) EXPECT_EQ(parse_selftest_seconds(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(SelftestArgs, LengthDefaultsToEightAndTheTokenStaysWhateverTheLength) {
  using Args = std::vector<std::string_view>;
  EXPECT_EQ(parse_selftest_args(Args{}), (SelftestArgs{8, ""}));
  EXPECT_EQ(parse_selftest_args(Args{"3"}), (SelftestArgs{3, ""}));
  EXPECT_EQ(parse_selftest_args(Args{"3", "TOKEN"}), (SelftestArgs{3, "TOKEN"}));
  EXPECT_EQ(parse_selftest_args(Args{"drei", "TOKEN"}), (SelftestArgs{8, "TOKEN"}));
  EXPECT_EQ(parse_selftest_args(Args{"-1", "TOKEN", "more", "args"}), (SelftestArgs{8, "TOKEN"}));
}

TEST(SelftestWarnings, BracketedListOfQuotedTexts) {
  EXPECT_EQ(selftest_warnings_line({}), "경고: []");
  EXPECT_EQ(selftest_warnings_line({"마이크 녹음 안 됨: 장치 없음"}),
            R"(경고: ["마이크 녹음 안 됨: 장치 없음"])");
  EXPECT_EQ(selftest_warnings_line({"a", "say \"hi\" \\ bye"}), R"(경고: ["a", "say \"hi\" \\ bye"])");
}

TEST(SelftestToken, MaskedWhereverTheBackendRepeatsIt) {
  EXPECT_EQ(mask_token("요약: bad token tok-1 (tok-1tok-1)", "tok-1"), "요약: bad token *** (******)");
  EXPECT_EQ(mask_token("서버 500 Internal Server Error: busy", ""), "서버 500 Internal Server Error: busy");
  // A token that contains the mask itself is not searched for again inside it.
  EXPECT_EQ(mask_token("x*y*", "*"), "x***y***");
}

TEST(SelftestFolder, TemporaryFolderNamedAfterTheProcess) {
  EXPECT_EQ(selftest_folder().filename().string(), "corvalen-selftest-" + std::to_string(::getpid()));
}

}  // namespace
}  // namespace corvalen::app
