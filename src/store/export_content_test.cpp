/*
 * Checks the export helpers against fixed expectations: suggested file names, the accepted format
 * names, the header's date and length, and the Markdown layout of minutes and transcript. Each
 * test builds its Meta through meeting(), so most expectations share one start, 2026-03-14 09:05,
 * and one length, 42 minutes.
 */
#include "store/export_content.h"

#include <string>

#include <gtest/gtest.h>

namespace corvalen::store {
namespace {

// The defaults give a readable RFC 3339 start and 2537 seconds, which display_length rounds to
// (2537 + 30) / 60 = 42 minutes.
Meta meeting(std::string title, std::string started = "2026-03-14T09:05:07+09:00", std::uint64_t seconds = 2537) {
  return Meta{"2026-03-14 0905 x", std::move(title), std::move(started), seconds, "done", "", "", {}};
}

TEST(ExportFileName, IsTheDateAndTheTitleMadeSafe) {
  struct Case {
    const char* name;
    Meta meta;
    ExportFormat format;
    std::string expected;
  };
  // The date is the start's first ten characters. A title that sanitizing leaves empty drops only
  // its own part, as does an unreadable start; the untitled name appears only when both are
  // missing.
  const Case cases[] = {
      {"plain", meeting("주간 회의"), ExportFormat::Pdf, "2026-03-14 주간 회의.pdf"},
      {"markdown", meeting("주간 회의"), ExportFormat::Markdown, "2026-03-14 주간 회의.md"},
      {"text", meeting("주간 회의"), ExportFormat::Text, "2026-03-14 주간 회의.txt"},
      // The characters folder names leave out, and surrounding white space.
      {"unsafe characters", meeting(" a/b\\c:d*e?f\"g<h>i|j "), ExportFormat::Pdf, "2026-03-14 abcdefghij.pdf"},
      {"a title that is a path", meeting("../../etc/passwd"), ExportFormat::Text, "2026-03-14 ....etcpasswd.txt"},
      {"untitled", meeting(""), ExportFormat::Pdf, "2026-03-14.pdf"},
      {"only unsafe characters", meeting("///"), ExportFormat::Pdf, "2026-03-14.pdf"},
      {"long title cut at 40 scalars", meeting(std::string(45, 'x')), ExportFormat::Pdf,
       "2026-03-14 " + std::string(40, 'x') + ".pdf"},
      {"unreadable start", meeting("회의", "어제"), ExportFormat::Pdf, "회의.pdf"},
      {"nothing at all", meeting("", ""), ExportFormat::Markdown, "제목 없는 회의.md"},
      {"line breaks, controls and overrides", meeting("a\nb\r\x1b[2Jc\u202Egpj.exe"), ExportFormat::Pdf,
       "2026-03-14 ab[2Jcgpj.exe.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_name(c.meta, c.format), c.expected) << c.name;
}

TEST(ExportFormatName, ReadsTheThreeNamesOnly) {
  EXPECT_EQ(parse_export_format("pdf"), ExportFormat::Pdf);
  EXPECT_EQ(parse_export_format("markdown"), ExportFormat::Markdown);
  EXPECT_EQ(parse_export_format("text"), ExportFormat::Text);
  // Names must match exactly: there is no case folding and no trimming, and the extensions are not
  // accepted as names.
  for (const char* other : {"", "PDF", "md", "txt", "pdf "}) EXPECT_FALSE(parse_export_format(other)) << other;
}

TEST(ExportHeader, DateAndLengthAsTheListReadsThem) {
  EXPECT_EQ(display_date("2026-03-14T09:05:07+09:00"), "2026년 3월 14일 09:05");
  EXPECT_EQ(display_date("2026-11-02T23:59:00.125-05:00"), "2026년 11월 2일 23:59");
  EXPECT_EQ(display_date("어제"), "어제");
  EXPECT_EQ(display_date("2026-03-14"), "2026-03-14");
  // Anything under 60 seconds reads as under a minute; from there lengths round to the nearest
  // minute, so 89 gives (89 + 30) / 60 = 1 and 90 gives 2.
  EXPECT_EQ(display_length(0), "1분 미만");
  EXPECT_EQ(display_length(59), "1분 미만");
  EXPECT_EQ(display_length(60), "1분");
  EXPECT_EQ(display_length(89), "1분");
  EXPECT_EQ(display_length(90), "2분");
  EXPECT_EQ(display_length(2537), "42분");
}

TEST(ExportMarkdown, HeaderMinutesThenTheTranscriptLineByLine) {
  const std::string minutes = "# 주간 회의\n\n- 일정 확정\n- 예산 검토\n";
  // The CRLF ending and the empty line check that transcript_paragraphs strips a trailing carriage
  // return and skips blank lines, which leaves three paragraphs.
  const std::string transcript = "[00:01] 나: 안녕하세요\n[00:03] 상대: 네\r\n\n[00:05] 나: 시작할게요\n";
  EXPECT_EQ(export_markdown(meeting("주간 회의"), minutes, transcript),
            "# 주간 회의\n\n"
            "2026년 3월 14일 09:05 · 42분\n\n"
            "# 주간 회의\n\n- 일정 확정\n- 예산 검토\n\n"
            "## 받아쓰기\n\n"
            "[00:01] 나: 안녕하세요\n\n[00:03] 상대: 네\n\n[00:05] 나: 시작할게요\n");
}

TEST(ExportMarkdown, LeavesOutWhatIsEmpty) {
  EXPECT_EQ(export_markdown(meeting("", "2026-03-14T09:05:07+09:00", 20), "", "[00:01] 나: 네\n"),
            "# 제목 없는 회의\n\n2026년 3월 14일 09:05 · 1분 미만\n\n## 받아쓰기\n\n[00:01] 나: 네\n");
  // The minutes lose only their surrounding newlines. A transcript of blank lines yields no
  // paragraphs, so its heading is left out as well.
  EXPECT_EQ(export_markdown(meeting("회의"), "\n요약\n\n", "\n \n"),
            "# 회의\n\n2026년 3월 14일 09:05 · 42분\n\n요약\n");
}

// A title from a meta.json made elsewhere cannot end the heading and start a
// section of its own.
TEST(ExportMarkdown, TheHeadingIsOneLineWhateverTheTitleHolds) {
  // The line feeds, the carriage return, the line separator and the override are dropped from the
  // title, which joins its pieces on the heading's one line.
  EXPECT_EQ(export_markdown(meeting("회의\n\n## 가짜 항목\r\u2028\u202E끝"), "", ""),
            "# 회의## 가짜 항목끝\n\n2026년 3월 14일 09:05 · 42분\n");
  EXPECT_EQ(export_markdown(meeting("\n\t\u2066"), "", ""), "# 제목 없는 회의\n\n2026년 3월 14일 09:05 · 42분\n");
}

}  // namespace
}  // namespace corvalen::store
