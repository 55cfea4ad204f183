/*
 * Tests summarize and parse_summary_out against a fake backend. summarize_with always sends the
 * same transcript, a title with surrounding spaces, a date and two glossary terms, and varies only
 * the previous meeting. The tests check the exact compact JSON sent and a table of answers with
 * the failure text each must give.
 */
#include "process/summarize.h"

#include <gtest/gtest.h>

#include "fake_backend/fake_backend.h"
#include "support/process_fixtures.h"

namespace corvalen::process {
namespace {

class SummarizeTest : public test::FakeBackendTest {
 protected:
  Result<std::string> summarize_with(const std::optional<PreviousMeeting>& previous = std::nullopt) {
    // The title's leading and trailing spaces show that it is sent unchanged.
    return summarize(backend::BackendClient(server_->url()), "tok", "[00:01] 나: 안녕하세요", " 주간 회의 ",
                     "2026-03-10", {"벨마퀸트", "회의록"}, previous);
  }
};

TEST_F(SummarizeTest, SendsTheSixMembersAndKeepsTheMarkdownAsItIs) {
  // Markdown with blank lines and trailing spaces plus an error member: success returns the
  // markdown byte for byte and ignores the error.
  server_->script("/summarize", {{.body = R"({"markdown":"\n# 주간 회의\n- 할 일 \n","error":"ignored"})"}});
  auto minutes = summarize_with();
  ASSERT_TRUE(minutes) << minutes.error().text();
  EXPECT_EQ(*minutes, "\n# 주간 회의\n- 할 일 \n");

  minutes = summarize_with(PreviousMeeting{"2026-03-03", "- 보고서 쓰기\n- 예산 확인"});
  ASSERT_TRUE(minutes);

  const auto seen = server_->requests("/summarize");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // Members appear in the order summarize sets them; without a previous meeting both previous and
  // previousDate are null.
  EXPECT_EQ(seen[0].body, R"({"transcript":"[00:01] 나: 안녕하세요","title":" 주간 회의 ","date":"2026-03-10",)"
                          R"("glossary":"벨마퀸트\n회의록","previous":null,"previousDate":null})");
  EXPECT_EQ(seen[1].body,
            R"({"transcript":"[00:01] 나: 안녕하세요","title":" 주간 회의 ","date":"2026-03-10",)"
            R"("glossary":"벨마퀸트\n회의록","previous":"- 보고서 쓰기\n- 예산 확인","previousDate":"2026-03-03"})");
}

TEST_F(SummarizeTest, Failures) {
  struct Case {
    const char* name;
    fake::Reply reply;
    std::string error;
  };
  // Blank or missing markdown, and any non-2xx status (401 included) even with markdown, give
  // kSummaryFailed unless an error member supplies the text; undecodable bodies get "요약 응답: " over
  // the decoder's text.
  const Case cases[] = {
      {"blank_markdown", {.body = "{\"markdown\":\" \\n \\n\"}"}, "요약 실패"},
      {"no_members", {.body = "{}"}, "요약 실패"},
      {"nulls", {.body = R"({"markdown":null,"error":null})"}, "요약 실패"},
      {"markdown_with_500", {.status = 500, .body = R"({"markdown":"# 회의"})"}, "요약 실패"},
      {"unauthorized_is_not_special", {.status = 401, .body = R"({"markdown":"# 회의"})"}, "요약 실패"},
      {"error_with_500", {.status = 500, .body = R"({"error":"요약 서버 점검 중"})"}, "요약 서버 점검 중"},
      {"error_with_blank_markdown", {.body = R"({"markdown":"","error":"빈 회의록"})"}, "빈 회의록"},
      {"html_with_500",
       {.status = 500, .body = "<html>", .content_type = "text/html"},
       "요약 응답: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
       "'<'"},
      {"markdown_not_string", {.body = R"({"markdown":5})"}, "요약 응답: member \"markdown\" is not a string"},
      {"not_an_object", {.body = R"("# 회의")"}, "요약 응답: the answer is not a JSON object"},
      {"markdown_twice",
       {.body = R"({"markdown":"# 가","markdown":"# 나"})"},
       "요약 응답: member \"markdown\" occurs twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->script("/summarize", {c.reply});
    auto minutes = summarize_with();
    ASSERT_FALSE(minutes);
    EXPECT_EQ(minutes.error().text(), c.error);
  }

  // With the server stopped, the transport's own error comes back without the kSummaryUnreadable
  // context.
  server_->stop();
  auto minutes = summarize_with();
  ASSERT_FALSE(minutes);
  EXPECT_TRUE(minutes.error().text().starts_with("Couldn't connect to server")) << minutes.error().text();
}

// Repeated members that are never read ("tokens", "model") do not fail the decode, unlike a
// repeated markdown.
TEST(SummaryOut, IgnoresRepeatedMembersItDoesNotUse) {
  const auto out =
      parse_summary_out(R"({"markdown":"# 회의","usage":{"tokens":1,"tokens":2},"model":"a","model":"b"})");
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->markdown, "# 회의");
}

}  // namespace
}  // namespace corvalen::process
