/*
 * Checks the minutes helpers in two ways. Pure functions (date cut, to-do extraction, title from
 * minutes) are checked on literal inputs. Previous-meeting lookup runs against meetings written
 * into a temporary home through the store, so list order, status, title trimming and missing or
 * invalid minutes files are exercised through real files.
 */
#include "process/minutes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/fs.h"
#include "core/unicode.h"
#include "support/temp_home.h"

namespace corvalen::process {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DateOfTest, DateRule) {
  struct Case {
    const char* started;
    const char* date;
  };
  // Only 10 bytes are needed: a bare date passes, a 9-byte one fails, and a multibyte character
  // right after the date is allowed unless byte index 10 falls inside it.
  const Case cases[] = {
      {"2026-11-10T09:30:12.345+09:00", "2026-11-10"},
      {"2026-11-10", "2026-11-10"},
      {"2026-11-1", ""},
      {"", ""},
      {"2026-11-10가", "2026-11-10"},
      {"2026-11-1가나", ""},  // byte 11 is inside "가"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.started);
    EXPECT_EQ(date_of(c.started), c.date);
  }
}

TEST(PreviousItemsTest, ToDoExtraction) {
  struct Case {
    const char* name;
    const char* minutes;
    std::vector<std::string> items;
  };
  // Shows the section rules: exact heading after trimming, "- " after leading white space, other
  // headings and plain lines, CRLF input, and a section that opens again later.
  const Case cases[] = {
      {"section_ends_at_next_heading",
       "# 주간 회의\n## 할 일\n- 예산안 정리\n- 회의실 예약 \n## 결정\n- 다음 주 발표",
       {"- 예산안 정리", "- 회의실 예약"}},
      {"heading_with_trailing_space", "## 할 일 \n- 가", {"- 가"}},
      {"heading_without_space_after_hashes", "##할 일\n- 가", {}},
      {"heading_without_inner_space", "## 할일\n- 가", {}},
      {"indented_heading_is_no_heading", "  ## 할 일\n- 가", {}},
      {"indented_item_stored_without_indent", "## 할 일\n  - 가\n\t- 나", {"- 가", "- 나"}},
      {"hyphen_directly_followed_by_text", "## 할 일\n-가\n- 나", {"- 나"}},
      {"other_lines_do_not_end_section", "## 할 일\n- 가\n\n메모\n### 세부\n# 큰 제목\n- 나", {"- 가", "- 나"}},
      {"crlf_lines", "## 할 일\r\n- 가\r\n- 나\r\n", {"- 가", "- 나"}},
      {"section_again_later", "## 할 일\n- 가\n## 기타\n- 다른 것\n## 할 일\n- 나", {"- 가", "- 나"}},
      {"items_outside_section", "- 가\n## 결정\n- 나", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(previous_items(c.minutes), c.items);
  }
}

TEST(TitleFromMinutesTest, FirstTopLevelHeading) {
  struct Case {
    const char* name;
    std::string minutes;
    std::optional<std::string> title;
  };
  // Sixty different syllables, so that the cut shows where it falls.
  std::string sixty;
  // Steps of 28 code points from U+AC00 give sixty distinct characters of three UTF-8 bytes each,
  // which the size assertion below confirms; the expected title keeps the first 40 characters, 120
  // bytes.
  for (char32_t i = 0; i < 60; ++i) unicode::append_utf8(sixty, 0xAC00 + 28 * i);
  const Case cases[] = {
      {"colon_and_slash_removed", "# 주간: 예산/인사 회의 \n본문", "주간 예산인사 회의"},
      {"sub_headings_and_no_space_skipped", "## 요약\n#메모\n본문\n# 진짜 제목", "진짜 제목"},
      {"only_the_first_heading", "# \n# 둘째", ""},
      {"crlf", "# 제목\r\n", "제목"},
      {"sixty_characters_keep_forty", "# " + sixty, sixty.substr(0, 40 * 3)},
      {"no_heading", "## 요약\n본문", std::nullopt},
      {"hash_alone", "#", std::nullopt},
      {"empty", "", std::nullopt},
  };
  ASSERT_EQ(sixty.size(), 60u * 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(title_from_minutes(c.minutes), c.title);
  }
}

// Meetings in a temporary ~/Documents/Corvalen.
class PreviousMeetingTest : public ::testing::Test {
 protected:
  // Guards that store writes land under the temporary home before any test writes there.
  void SetUp() override { ASSERT_EQ(store::base_dir(), home_.home() / "Documents" / "Corvalen"); }

  static store::Meta meeting(std::string id, std::string title, std::string started, std::string_view status) {
    store::Meta meta;
    meta.id = std::move(id);
    meta.title = std::move(title);
    meta.started = std::move(started);
    meta.status = std::string(status);
    return meta;
  }
  // Without minutes no 회의록.md is written, which models a meeting whose file is missing.
  static void add(const store::Meta& meta, std::optional<std::string> minutes = std::nullopt) {
    store::write_meta(meta);
    if (minutes) {
      ASSERT_TRUE(fs::write_file(store::meeting_dir(meta.id) / "회의록.md", *minutes));
    }
  }
  // Reduces the lookup to an id so expectations can compare plain strings.
  static std::optional<std::string> found_id(const store::Meta& current) {
    const auto found = find_previous_meeting(current);
    if (!found) return std::nullopt;
    return found->id;
  }

  platform::TempHome home_;
};

TEST_F(PreviousMeetingTest, Selection) {
  // The current title has spaces around it, so every match below relies on trimming both sides.
  const store::Meta current = meeting("current", "  주간 회의 ", "2026-03-10T09:00:00+09:00", store::kStatusProcessing);
  // The current meeting's own record never counts, even when it looks earlier and finished.
  add(meeting("current", "주간 회의", "2026-03-01T09:00:00+09:00", store::kStatusDone));
  add(meeting("failed", "주간 회의", "2026-03-08T09:00:00+09:00", store::kStatusError));
  add(meeting("running", "주간 회의", "2026-03-09T09:00:00+09:00", store::kStatusProcessing));
  add(meeting("later", "주간 회의", "2026-03-11T09:00:00+09:00", store::kStatusDone));
  add(meeting("other-series", "월간 회의", "2026-03-09T10:00:00+09:00", store::kStatusDone));
  // Each record fails one rule: own id, error status, still processing, later start, or another
  // title.
  EXPECT_EQ(found_id(current), std::nullopt);

  add(meeting("older", "주간 회의", "2026-03-03T09:00:00+09:00", store::kStatusDone));
  EXPECT_EQ(found_id(current), "older");
  // A leading ideographic space is trimmed away, so this still joins the series, and 03-07 beats
  // 03-03.
  add(meeting("newer", "\u3000주간 회의", "2026-03-07T09:00:00+09:00", store::kStatusDone));
  EXPECT_EQ(found_id(current), "newer");

  // Equal start times: the one listed last wins.
  add(meeting("tie", "주간 회의", "2026-03-07T09:00:00+09:00", store::kStatusDone));
  // The winner of a tie depends on store::list_meta order, so the expectation is read from that
  // order.
  std::string last_listed;
  for (const auto& meta : store::list_meta())
    if (meta.started == "2026-03-07T09:00:00+09:00") last_listed = meta.id;
  EXPECT_EQ(found_id(current), last_listed);

  // Untitled meetings form no series.
  add(meeting("untitled", "", "2026-03-05T09:00:00+09:00", store::kStatusDone));
  // " " trims to empty, so nothing is found even though an untitled finished meeting exists.
  EXPECT_EQ(found_id(meeting("x", " ", "2026-03-10T09:00:00+09:00", store::kStatusProcessing)), std::nullopt);
}

TEST_F(PreviousMeetingTest, CarriedOverContext) {
  const store::Meta previous = meeting("prev", "주간 회의", "2026-03-03T09:00:00+09:00", store::kStatusDone);
  struct Case {
    const char* name;
    std::optional<std::string> minutes;
    std::optional<PreviousMeeting> context;
  };
  // The indented item is stored trimmed; bytes that are not UTF-8 give the same result as a
  // missing file.
  const Case cases[] = {
      {"two_items", "# 회의\n## 할 일\n- 예산안 정리\n  - 회의실 예약\n",
       PreviousMeeting{"2026-03-03", "- 예산안 정리\n- 회의실 예약"}},
      {"only_item_says_none", "## 할 일\n- 없음", std::nullopt},
      {"none_among_two_items", "## 할 일\n- 없음\n- 예산안", PreviousMeeting{"2026-03-03", "- 없음\n- 예산안"}},
      {"no_items", "# 회의\n## 요약\n- 가", std::nullopt},
      {"not_utf8", "## 할 일\n- \xff\xfe", std::nullopt},
      {"missing_file", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the folder so the previous case's minutes file cannot remain when the next case
    // writes none.
    stdfs::remove_all(store::meeting_dir(previous.id));
    add(previous, c.minutes);
    EXPECT_EQ(read_previous_meeting(previous), c.context);
  }

  // An 8-byte start time gives an empty date, but the items are still returned.
  add(meeting("short-date", "주간 회의", "2026-3-3", store::kStatusDone), "## 할 일\n- 가");
  EXPECT_EQ(read_previous_meeting(*store::read_meta("short-date")), (PreviousMeeting{"", "- 가"}));
}

TEST_F(PreviousMeetingTest, PreviousMeetingOfCurrent) {
  add(meeting("prev", "주간 회의", "2026-03-03T09:00:00+09:00", store::kStatusDone), "## 할 일\n- 예산안 정리");
  // Same trimmed title, earlier and finished: its to-do line is carried over; a different title
  // yields nothing.
  EXPECT_EQ(previous_meeting_of(meeting("now", "주간 회의", "2026-03-10T09:00:00+09:00", store::kStatusProcessing)),
            (PreviousMeeting{"2026-03-03", "- 예산안 정리"}));
  EXPECT_EQ(previous_meeting_of(meeting("now", "다른 회의", "2026-03-10T09:00:00+09:00", store::kStatusProcessing)),
            std::nullopt);
}

}  // namespace
}  // namespace corvalen::process
