#include "process/transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace corvalen::process {
namespace {

TranscriptLine mic(double start, double end, std::string text) {
  return {std::string(kSpeakerMic), std::move(text), start, end};
}
TranscriptLine sys(double start, double end, std::string text) {
  return {std::string(kSpeakerSystem), std::move(text), start, end};
}

TEST(CharPairsTest, IgnoresWhiteSpaceAndAsciiPunctuation) {
  EXPECT_EQ(char_pairs("다음 안건은, 예산입니다!"), char_pairs("다음안건은예산입니다"));
  EXPECT_EQ(char_pairs("a-b c"), char_pairs("abc"));
  EXPECT_EQ(char_pairs("abab").size(), 2u);             // ab, ba; repeats count once
  EXPECT_NE(char_pairs("Ab"), char_pairs("ab"));        // no case folding
  EXPECT_NE(char_pairs("가。나"), char_pairs("가나"));  // only ASCII punctuation is removed
  EXPECT_TRUE(char_pairs("네.").empty());
  EXPECT_TRUE(char_pairs(" ! ").empty());
}

TEST(MergeSpeakersTest, EchoDecisions) {
  struct Case {
    const char* name;
    TranscriptLine m;
    TranscriptLine s;
    bool echo;
  };
  const Case cases[] = {
      {"same_text_1_5_s_apart", mic(11.5, 13.0, "오늘 회의를 시작하겠습니다"),
       sys(10.0, 12.0, "오늘 회의를 시작하겠습니다"), true},
      {"same_text_2_5_s_apart_short_lines", mic(12.5, 12.9, "오늘 회의를 시작하겠습니다"),
       sys(10.0, 10.4, "오늘 회의를 시작하겠습니다"), false},
      {"microphone_earlier_2_5_s_apart", mic(10.0, 10.4, "오늘 회의를 시작하겠습니다"),
       sys(12.5, 12.9, "오늘 회의를 시작하겠습니다"), false},
      {"differs_in_spaces_and_punctuation", mic(5.0, 6.0, "예산은, 확정!"), sys(5.2, 6.1, "예산은 확정"), true},
      {"one_significant_character", mic(5.0, 5.5, "네."), sys(5.0, 5.5, "네."), false},
      // The smaller set {가나, 나다, 다라, 라마} shares 2 of its 4 pairs with {가나, 나다, 다바, 바사, 사아}.
      {"measure_exactly_half", mic(5.0, 6.0, "가나다라마"), sys(5.0, 6.0, "가나다바사아"), false},
      // 3 of 4: a short microphone line repeating part of a longer system line.
      {"measure_three_quarters", mic(5.0, 6.0, "가나다라 마"), sys(4.0, 8.0, "가나다라 바사아자차카타"), true},
      {"system_line_without_pairs", mic(5.0, 6.0, "가나다"), sys(5.0, 6.0, "?"), false},
      // The microphone line's own pairs are the measure, in both directions:
      // 2 of the 5 pairs of "가나다바사아" occur in the shorter system line.
      {"microphone_longer_shares_two_of_five", mic(5.0, 6.0, "가나다바사아"), sys(5.0, 6.0, "가나다라마"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = merge_speakers({c.m}, {c.s});
    ASSERT_EQ(merged.size(), c.echo ? 1u : 2u);
    if (c.echo) {
      EXPECT_EQ(merged[0], c.s);
    }
  }
}

// Korean sentences share their endings. A long microphone sentence keeps its
// place beside a short answer with the same ending, while the short answer
// heard again on the microphone is still an echo of the long line.
TEST(MergeSpeakersTest, SharedEndingsAreNotEchoes) {
  struct Case {
    const char* name;
    const char* mic_text;
    const char* system_text;
    bool echo;
  };
  const Case cases[] = {
      // 3 of the 5 pairs of "네알겠습니다" occur in the long line; 3 of its 20 the other way round.
      {"겠습니다_long_microphone", "그럼 다음 주 월요일까지 예산안을 제출하겠습니다.", " 네, 알겠습니다.", false},
      {"겠습니다_short_microphone", " 네, 알겠습니다.", "그럼 다음 주 월요일까지 예산안을 제출하겠습니다.", true},
      {"습니다_long_microphone", "그 일정이면 저도 좋습니다", "좋습니다", false},
      {"습니다_short_microphone", "좋습니다", "그 일정이면 저도 좋습니다", true},
      {"습니다_different_sentences", "회의록은 제가 정리해서 보내드리겠습니다", "감사합니다", false},
      {"습니다_short_different_sentences", "감사합니다", "회의록은 제가 정리해서 보내드리겠습니다", false},
      {"네요_long_microphone", "자료가 정말 잘 정리됐네요", "됐네요", false},
      {"네요_short_microphone", "됐네요", "자료가 정말 잘 정리됐네요", true},
      {"네요_other_verb", "발표 준비를 많이 하셨네요", "좋네요", false},
      // The recogniser missed the first word of the echo: still an echo.
      {"echo_missing_a_word", "다음 주 월요일까지 예산안을 제출하겠습니다",
       "그럼 다음 주 월요일까지 예산안을 제출하겠습니다", true},
      {"echo_same_sentence", "그럼 다음 주 월요일까지 예산안을 제출하겠습니다.",
       "그럼 다음 주 월요일까지 예산안을 제출하겠습니다", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = merge_speakers({mic(0.5, 4.0, c.mic_text)}, {sys(1.0, 1.8, c.system_text)});
    ASSERT_EQ(merged.size(), c.echo ? 1u : 2u);
    EXPECT_EQ(merged.back(), sys(1.0, 1.8, c.system_text));
  }
}

// An ordinary exchange: every line the user said stays, only the echo goes.
TEST(MergeSpeakersTest, ExchangeKeepsEveryOwnLine) {
  const std::vector<TranscriptLine> own = {
      mic(0.5, 4.0, "그럼 다음 주 월요일까지 예산안을 제출하겠습니다."),
      mic(6.0, 9.0, "자료는 오늘 저녁에 공유드리겠습니다."),
      mic(12.0, 14.5, "발표 자료가 잘 정리됐네요"),
  };
  const std::vector<TranscriptLine> other = {
      sys(1.0, 1.8, " 네, 알겠습니다."),
      sys(7.0, 8.0, " 감사합니다."),
      sys(10.0, 11.5, " 다음 회의는 목요일입니다."),
      sys(13.0, 13.8, " 좋네요."),
  };
  std::vector<TranscriptLine> mic_lines = own;
  mic_lines.push_back(mic(10.2, 11.6, "다음 회의는 목요일입니다"));  // the loudspeakers heard again
  const auto merged = merge_speakers(mic_lines, other);
  std::vector<TranscriptLine> expected = {own[0], other[0], own[1], other[1], other[2], own[2], other[3]};
  EXPECT_EQ(merged, expected);
}

TEST(MergeSpeakersTest, StableMergeByStart) {
  const auto merged = merge_speakers(
      {mic(5.0, 6.0, "둘째 마이크"), mic(1.0, 2.0, "첫째"), mic(5.0, 6.0, "셋째 마이크"), mic(30.0, 31.0, "시작하죠")},
      {sys(5.0, 7.0, "상대 발언"), sys(0.5, 0.9, "여보세요"), sys(30.5, 31.0, "시작하죠")});
  const std::vector<TranscriptLine> expected = {
      sys(0.5, 0.9, "여보세요"),    mic(1.0, 2.0, "첫째"),      mic(5.0, 6.0, "둘째 마이크"),
      mic(5.0, 6.0, "셋째 마이크"), sys(5.0, 7.0, "상대 발언"), sys(30.5, 31.0, "시작하죠"),
  };
  EXPECT_EQ(merged, expected);
}

// A long system line that starts early still catches a later microphone echo.
TEST(MergeSpeakersTest, LongSystemLineStartingEarlyIsStillACandidate) {
  const auto merged = merge_speakers({mic(100.0, 101.0, "예산 보고는 다음 주에")},
                                     {sys(10.0, 99.0, "예산 보고는 다음 주에 하겠습니다"), sys(50.0, 51.0, "네")});
  EXPECT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].speaker, kSpeakerSystem);
}

// The indexed search must decide exactly as comparing every pair of lines does.
TEST(MergeSpeakersTest, SameResultAsComparingEveryPair) {
  auto naive = [](const std::vector<TranscriptLine>& mic, const std::vector<TranscriptLine>& system) {
    std::vector<TranscriptLine> merged;
    for (const auto& m : mic) {
      bool echo = false;
      for (const auto& s : system) {
        if (!(m.end + 2.0 > s.start && s.end + 2.0 > m.start)) continue;
        const CharPairs a = char_pairs(m.text), b = char_pairs(s.text);
        if (a.empty() || b.empty()) continue;
        std::size_t shared = 0;
        for (auto pair : a) shared += b.count(pair);
        if (static_cast<double>(shared) / static_cast<double>(a.size()) > 0.5) echo = true;
      }
      if (!echo) merged.push_back(m);
    }
    merged.insert(merged.end(), system.begin(), system.end());
    std::stable_sort(merged.begin(), merged.end(), [](const auto& x, const auto& y) { return x.start < y.start; });
    return merged;
  };
  // Few distinct syllables and coarse times: many overlaps, shared pairs and equal starts.
  std::mt19937 random(3);
  std::uniform_int_distribution<int> syllable(0, 5), length(0, 6), tick(0, 400), span(0, 60);
  auto line = [&](std::string_view speaker) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += std::string_view("가나다라마바").substr(3 * syllable(random), 3);
    const double start = tick(random) / 4.0;
    return TranscriptLine{std::string(speaker), text, start, start + span(random) / 4.0};
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<TranscriptLine> mic, system;
    for (int i = 0; i < 40; ++i) mic.push_back(line(kSpeakerMic));
    for (int i = 0; i < 40; ++i) system.push_back(line(kSpeakerSystem));
    ASSERT_EQ(merge_speakers(mic, system), naive(mic, system)) << "round " << round;
  }
}

TEST(FormatClockTest, Formats) {
  struct Case {
    double seconds;
    const char* clock;
  };
  const Case cases[] = {
      {0.0, "00:00"},
      {0.99, "00:00"},
      {65.2, "01:05"},
      {425.0, "07:05"},
      {3599.9, "59:59"},
      {3600.0, "1:00:00"},
      {43389.0, "12:03:09"},
      {-5.0, "00:00"},
      {std::numeric_limits<double>::quiet_NaN(), "00:00"},
      {1e30, "5124095576030431:00:15"},
      {std::numeric_limits<double>::infinity(), "5124095576030431:00:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_clock(c.seconds), c.clock);
  }
}

TEST(FormatTranscriptTest, Rendering) {
  EXPECT_EQ(format_transcript({mic(3.2, 4.0, "안녕하세요"), sys(5.0, 6.0, "네 반갑습니다")}),
            "[00:03] 나: 안녕하세요\n[00:05] 상대: 네 반갑습니다");
  EXPECT_EQ(format_transcript({mic(0.0, 1.0, " 앞에 공백")}), "[00:00] 나:  앞에 공백");
  EXPECT_EQ(format_transcript({sys(3600.0, 3601.0, "첫 줄\n둘째 줄")}), "[1:00:00] 상대: 첫 줄\n둘째 줄");
  EXPECT_EQ(format_transcript({}), "");
}

// The page shows read_meeting's lines; it never parses the text itself.
TEST(ParseTranscriptTest, LinesAsThePageShowsThem) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ShownLine> lines;
  };
  const Case cases[] = {
      {"empty text, no lines", "", {}},
      {"both speakers as written",
       format_transcript({mic(3.2, 4.0, "안녕하세요"), sys(3600.0, 3601.0, "네: 반갑습니다")}),
       {{"00:03", "mic", "안녕하세요"}, {"1:00:00", "system", "네: 반갑습니다"}}},
      {"blanks around the speaker",
       "[00:01]상대:네\n[00:02]  나 :x",
       {{"00:01", "system", "네"}, {"", "", "[00:02]  나 :x"}}},
      {"a text that went over two lines",
       format_transcript({sys(0.0, 1.0, "첫 줄\n둘째 줄")}),
       {{"00:00", "system", "첫 줄"}, {"", "", "둘째 줄"}}},
      {"unknown speaker, not a time, no bracket, empty and CR lines",
       "[00:03] <철수>: 안녕\n[0a:01] 나: x\n[]나: y\n나: z\n\n[00:04] 나: 끝\r",
       {{"", "", "[00:03] <철수>: 안녕"},
        {"", "", "[0a:01] 나: x"},
        {"", "", "[]나: y"},
        {"", "", "나: z"},
        {"", "", ""},
        {"00:04", "mic", "끝\r"}}},
      {"a final line feed gives a last empty line", "[00:01] 나: 가\n", {{"00:01", "mic", "가"}, {"", "", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_transcript(c.text), c.lines);
  }
  EXPECT_EQ(json::to_compact(to_json(parse_transcript("[00:03] 나: 안녕\n메모"))),
            R"([{"time":"00:03","speaker":"mic","text":"안녕"},{"time":"","speaker":"","text":"메모"}])");
}

}  // namespace
}  // namespace corvalen::process
