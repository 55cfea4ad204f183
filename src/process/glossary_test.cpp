/*
 * Table-driven checks of the glossary functions. They cover parsing separators, trimming and
 * comments, merge order and duplicate handling, and the prompt cap, including a prompt that
 * reaches 202 characters because separators are not counted.
 */
#include "process/glossary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/unicode.h"

namespace corvalen::process {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each "가" is one character but three UTF-8 bytes, so these terms tell character counting apart
// from byte counting.
std::string hangul(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "가";
  return text;
}

TEST(GlossaryTest, ParseGlossary) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> terms;
  };
  // '#' counts only as the first character of a trimmed piece, so "C#" stays while " # 메모" after a
  // comma is dropped; a "\r" before "\n" is removed by trimming, since ',' and '\n' are the only
  // separators.
  const Case cases[] = {
      {"lines_commas_comments_blanks", "벨마퀸트, 김민준\n# 사람 이름\n\n  설명회  ", {"벨마퀸트", "김민준", "설명회"}},
      {"comment_after_comma", "정기총회, # 메모", {"정기총회"}},
      {"unicode_white_space_trimmed", "\u3000총무부\u00a0\t,\r\n", {"총무부"}},
      {"hash_inside_term_kept", "C#, 3#반", {"C#", "3#반"}},
      {"duplicates_kept", "가나, 가나", {"가나", "가나"}},
      {"semicolon_does_not_separate", "가;나", {"가;나"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_glossary(c.text), c.terms);
  }
}

TEST(GlossaryTest, MergeGlossaryPutsUserTermsFirstInReverse) {
  // B is already shared and the second A is a duplicate, so only A comes first.
  EXPECT_THAT(merge_glossary("A, B, A", {"C", "B"}), ElementsAre("A", "C", "B"));
  EXPECT_THAT(merge_glossary("A, B, A, D", {"C", "B"}), ElementsAre("D", "A", "C", "B"));
  // Duplicates among the shared terms are passed through untouched.
  EXPECT_THAT(merge_glossary("", {"C", "C"}), ElementsAre("C", "C"));
  EXPECT_THAT(merge_glossary("# 없음", {}), IsEmpty());
}

TEST(GlossaryTest, BuildPrompt) {
  struct Case {
    const char* name;
    std::vector<std::string> terms;
    std::string prompt;
  };
  // With 150, 60 and 10, the 60 fails (210 > 200), and the 10 that would fit is never tried.
  const Case cases[] = {
      {"no_terms", {}, ""},
      {"joined_with_comma_space", {"벨마퀸트", "김민준"}, "벨마퀸트, 김민준"},
      {"first_that_does_not_fit_ends_it", {hangul(150), hangul(60), hangul(10)}, hangul(150)},
      {"separators_not_counted_reaches_202", {hangul(100), hangul(100), "가"}, hangul(100) + ", " + hangul(100)},
      {"first_term_too_long", {hangul(201), "가"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_prompt(c.terms), c.prompt);
  }
  // 100 + 2 + 100 characters, counted as scalars rather than bytes.
  EXPECT_EQ(unicode::count_scalars(build_prompt({hangul(100), hangul(100)})), 202u);
}

}  // namespace
}  // namespace corvalen::process
