#include <gtest/gtest.h>

#include <functional>

#include "core/error.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/unicode.h"

namespace corvalen {
namespace {

Result<int> parse_positive(int value) {
  if (value <= 0) return fail("not positive");
  return value;
}

Result<int> doubled(int value) {
  const int checked = TRY_CONTEXT("doubling", parse_positive(value));
  return checked * 2;
}

TEST(Error, ChainJoinsOutermostFirst) {
  EXPECT_EQ(*doubled(2), 4);
  EXPECT_EQ(doubled(-1).error().text(), "doubling: not positive");
  EXPECT_EQ(Error("inner").context("middle").context("outer").text(), "outer: middle: inner");
}

TEST(Fs, ErrorsNameTheFileOrFolderByItsLastComponent) {
  // A regular file where a folder should be fails every call below it, even as root.
  const std::filesystem::path blocker = std::filesystem::path(::testing::TempDir()) / "corvalen-fs-blocker";
  ASSERT_TRUE(fs::write_file(blocker, "x"));
  const struct {
    const char* name;
    std::function<Result<void>()> call;
    const char* expected;
  } cases[] = {
      {"read",
       [&]() -> Result<void> {
         (void)TRY(fs::read_file(blocker / "meta.json"));
         return {};
       },
       "meta.json: Not a directory"},
      {"write", [&] { return fs::write_file(blocker / "받아쓰기.txt", "x"); }, "받아쓰기.txt: Not a directory"},
      {"replace", [&] { return fs::replace_file_atomically(blocker / "settings.json", "{}"); },
       "settings.json: Not a directory"},
      {"folder_with_trailing_slash", [&] { return fs::create_dirs(blocker / "2026-01-05 0930 회의" / ""); },
       "2026-01-05 0930 회의: Not a directory"},
      {"full_device", [] { return fs::write_file("/dev/full", "x"); }, "full: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.call();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.expected);
  }
  std::filesystem::remove(blocker);
}

TEST(Unicode, TrimsWhiteSpacePropertyOnly) {
  EXPECT_EQ(unicode::trim("\u3000\u00a0 \t\n회의\u2003\r\n"), "회의");
  EXPECT_EQ(unicode::trim("\u200b회의\u200b"), "\u200b회의\u200b");  // zero width space is not White_Space
  EXPECT_EQ(unicode::trim(""), "");
  EXPECT_EQ(unicode::trim(" \u3000 "), "");
}

TEST(Unicode, CountsAndCutsScalarValues) {
  EXPECT_EQ(unicode::count_scalars("가나다abc😀"), 7u);
  EXPECT_EQ(unicode::take_scalars("가나다abc", 2), "가나");
  EXPECT_EQ(unicode::take_scalars("ab", 5), "ab");
}

TEST(Unicode, ValidatesAndDecodesLossily) {
  EXPECT_TRUE(unicode::is_valid_utf8("가\xEF\xBF\xBD"));
  EXPECT_FALSE(unicode::is_valid_utf8("a\xFFz"));
  EXPECT_FALSE(unicode::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(unicode::is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_EQ(unicode::decode_lossy("a\xFFz\xEA\xB0"), "a\uFFFDz\uFFFD\uFFFD");
}

TEST(Json, StrictParseRejects) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"duplicate member", R"({"a":1,"a":2})"},
      {"nested duplicate", R"({"a":{"b":1,"b":1}})"},
      {"trailing text", R"({"a":1} x)"},
      {"two values", R"({} {})"},
      {"not json", "nope"},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(json::parse_strict(c.text)) << c.name;
  EXPECT_TRUE(json::parse_strict(" {\"a\":[{\"a\":1},{\"a\":2}]} \n"));
}

TEST(Json, DocumentListsRepeatedMembersByPointer) {
  const auto document = json::parse_document(R"({"a":{"b":1,"b":2},"c":[{"d":1},[],{"d":2,"d":3}],"e/~":1,"e/~":2})");
  ASSERT_TRUE(document) << document.error().text();
  EXPECT_EQ(document->repeated, (std::set<std::string>{"/a/b", "/c/2/d", "/e~1~0"}));
  EXPECT_EQ(document->value["a"]["b"], 2);
  EXPECT_TRUE(document->require_single("/c/0/d"));
  EXPECT_EQ(document->require_single("/e~1~0").error().text(), "member \"e/~\" occurs twice");
  EXPECT_FALSE(json::parse_document("{\"a\":1,\"a\":"));
}

TEST(Json, TypedGetters) {
  const auto value = *json::parse_strict(R"({"s":"x","n":null,"u":3,"neg":-1,"f":1.5,"whole":2.0})");
  EXPECT_EQ(**json::get_string(value, "s"), "x");
  EXPECT_FALSE(*json::get_string(value, "missing"));
  EXPECT_FALSE(json::get_string(value, "n"));
  EXPECT_EQ(**json::get_u64(value, "u"), 3u);
  EXPECT_FALSE(json::get_u64(value, "neg"));
  EXPECT_FALSE(json::get_u64(value, "f"));
  EXPECT_FALSE(json::get_u64(value, "whole"));
  EXPECT_EQ(**json::get_number(value, "neg"), -1.0);
}

TEST(Json, WritesExactEscapes) {
  json::Value value = json::Value::object();
  value["b"] = "\"\\\b\t\n\f\r\x01\x1f\x7f한";
  value["a"] = json::Value::array();
  EXPECT_EQ(json::to_compact(value), R"({"b":"\"\\\b\t\n\f\r\u0001\u001f)" "\x7f" R"(한","a":[]})");
  EXPECT_TRUE(json::to_pretty(value).ends_with(",\n  \"a\": []\n}")) << json::to_pretty(value);
}

}  // namespace
}  // namespace corvalen
