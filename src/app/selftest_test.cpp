/*
 * Tests the self-test's pure helpers apart from devices and the backend. They cover seconds and
 * argument parsing, the warnings line, token masking, and creation of the temporary folder under a
 * redirected TMPDIR.
 */
#include "app/selftest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_home.h"

namespace corvalen::app {
namespace {

namespace stdfs = std::filesystem;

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
  // The text is quoted in the failure message so that leading or trailing spaces show.
  for (const auto& c : cases) EXPECT_EQ(parse_selftest_seconds(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(SelftestArgs, LengthDefaultsToEightAndTheTokenStaysWhateverTheLength) {
  using Args = std::vector<std::string_view>;
  EXPECT_EQ(parse_selftest_args(Args{}), (SelftestArgs{8, ""}));
  EXPECT_EQ(parse_selftest_args(Args{"3"}), (SelftestArgs{3, ""}));
  EXPECT_EQ(parse_selftest_args(Args{"3", "TOKEN"}), (SelftestArgs{3, "TOKEN"}));
  EXPECT_EQ(parse_selftest_args(Args{"drei", "TOKEN"}), (SelftestArgs{8, "TOKEN"}));
  // A sign makes the length invalid, yet the token is kept and the extra arguments are dropped.
  EXPECT_EQ(parse_selftest_args(Args{"-1", "TOKEN", "more", "args"}), (SelftestArgs{8, "TOKEN"}));
}

TEST(SelftestWarnings, BracketedListOfQuotedTexts) {
  EXPECT_EQ(selftest_warnings_line({}), "경고: []");
  EXPECT_EQ(selftest_warnings_line({"마이크 녹음 안 됨: 장치 없음"}), R"(경고: ["마이크 녹음 안 됨: 장치 없음"])");
  // Raw strings keep the expected backslashes literal.
  EXPECT_EQ(selftest_warnings_line({"a", "say \"hi\" \\ bye"}), R"(경고: ["a", "say \"hi\" \\ bye"])");
}

TEST(SelftestToken, MaskedWhereverTheBackendRepeatsIt) {
  // Adjacent occurrences are both masked, so "tok-1tok-1" becomes six stars.
  EXPECT_EQ(mask_token("요약: bad token tok-1 (tok-1tok-1)", "tok-1"), "요약: bad token *** (******)");
  EXPECT_EQ(mask_token("서버 500 Internal Server Error: busy", ""), "서버 500 Internal Server Error: busy");
  // A token that contains the mask itself is not searched for again inside it.
  EXPECT_EQ(mask_token("x*y*", "*"), "x***y***");
}

// Another user can create names in /tmp ahead of us: the self-test's folder
// is always a fresh one of our own, never a folder or link that was there.
TEST(SelftestFolder, AFreshPrivateFolderEveryRun) {
  platform::TempHome home;
  const stdfs::path tmp = home.root() / "tmp";
  stdfs::create_directories(tmp);
  // The test expects `make_selftest_folder` to follow TMPDIR to this folder.
  home.set("TMPDIR", tmp.string());
  // Names an earlier scheme would have used, planted beforehand.
  stdfs::create_directory(tmp / fmt::format("corvalen-selftest-{}", ::getpid()));
  // The literal template name is taken by a link to home; `mkdtemp` replaces the Xs, so this name
  // is never chosen.
  stdfs::create_directory_symlink(home.home(), tmp / "corvalen-selftest-XXXXXX");

  const auto first = make_selftest_folder();
  const auto second = make_selftest_folder();
  ASSERT_TRUE(first && second);
  // Two calls in one process still give two distinct folders.
  EXPECT_NE(*first, *second);
  for (const stdfs::path& folder : {*first, *second}) {
    EXPECT_EQ(folder.parent_path(), tmp);
    EXPECT_TRUE(folder.filename().string().starts_with("corvalen-selftest-")) << folder;
    EXPECT_EQ(folder.filename().string().size(), std::string("corvalen-selftest-XXXXXX").size());
    struct stat made {};
    // `lstat` is used so a symbolic link would not pass as a directory.
    ASSERT_EQ(::lstat(folder.c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    // Only the permission and special bits are compared, and they must be exactly 0700.
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    EXPECT_TRUE(stdfs::is_empty(folder));
  }
}

}  // namespace
}  // namespace corvalen::app
