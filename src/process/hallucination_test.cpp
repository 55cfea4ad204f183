/*
 * Pins the phrase table's order and byte sizes, which the filter's 39-byte containment limit and
 * its index-4 exception rely on. It then checks the filter case by case around each boundary:
 * length, trimming, equality and containment.
 */
#include "process/hallucination.h"

#include <gtest/gtest.h>

namespace corvalen::process {
namespace {

TEST(HallucinationTest, PhraseTableInOrderWithTheirByteLengths) {
  // Byte sizes in table order; even the longest, 35 bytes, fits within the 39-byte limit, so each
  // phrase can be found inside a slightly longer text.
  const std::size_t lengths[] = {35, 19, 10, 13, 16, 34};
  ASSERT_EQ(HALLUCINATION_PHRASES.size(), 6u);
  for (std::size_t i = 0; i < HALLUCINATION_PHRASES.size(); ++i) EXPECT_EQ(HALLUCINATION_PHRASES[i].size(), lengths[i]);
  // The filter excludes this index from containment, so the table must keep it there.
  EXPECT_EQ(HALLUCINATION_PHRASES[4], "감사합니다.");
}

TEST(HallucinationTest, Filter) {
  struct Case {
    const char* name;
    const char* text;
    bool dropped;
  };
  // One byte past 39 turns containment off. "감사합니다" without the full stop differs from the fifth
  // phrase and is never searched for inside longer text.
  const Case cases[] = {
      {"empty", "", true},
      {"spaces_only", "   ", true},
      {"one_syllable", " 네 ", true},
      {"two_syllables_between_spaces", "  네네  ", false},
      {"each_phrase_alone", "시청해 주셔서 감사합니다", true},
      {"phrase_with_spaces_around", "  구독과 좋아요\n", true},
      {"phrase_six", "시청해주셔서 감사합니다", true},
      {"short_line_containing_phrase", "오늘의 MBC 뉴스 끝", true},
      // "자막 제공" (13 bytes) + " 가나다라마바사아" (25 bytes) + "x" = 39 bytes
      {"containing_phrase_39_bytes", "자막 제공 가나다라마바사아x", true},
      {"containing_phrase_40_bytes", "자막 제공 가나다라마바사아xy", false},
      {"long_sentence_containing_phrase", "오늘 회의에 와 주신 분들께 시청해 주셔서 감사합니다", false},
      {"thanks_alone", "감사합니다.", true},
      {"thanks_with_other_words", "네, 감사합니다.", false},
      {"thanks_without_full_stop", "감사합니다", false},
      {"ordinary_speech", "다음 안건으로 넘어가겠습니다", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_hallucination(c.text), c.dropped);
  }
}

}  // namespace
}  // namespace corvalen::process
