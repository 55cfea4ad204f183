/*
 * Tests the index against a temporary store from StoreTest. put_meeting writes a record and, when
 * given, minutes and a transcript, and put_library lays down the three meetings most cases use.
 * ids runs a query through the fixture's single Index and keeps the hit order, so expected lists
 * are newest first. Cases cover which meetings match, the snippet's field and text, cuts in long
 * lines, changes picked up by later queries, and the JSON of the search_meetings command.
 */
#include "search/index.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "store/meetings.h"
#include "support/store_fixture.h"

namespace corvalen::search {
namespace {

namespace stdfs = std::filesystem;

// "회의" and "카페" with their Hangul syllables and é decomposed (NFD).
constexpr const char* kMeetingNfd = "\u1112\u116c\u110b\u1174";
// These NFD forms let the cases check that queries and texts in different normal forms still meet.
constexpr const char* kCafeNfd = "cafe\u0301";

class Search : public store::StoreTest {
 protected:
  // An empty minutes or transcript argument leaves that file unwritten, so the meeting has no such
  // text.
  void put_meeting(const std::string& id, const std::string& title, const std::string& started,
                   const std::string& minutes, const std::string& transcript) {
    ASSERT_TRUE(store::write_meta(store::Meta{id, title, started, 3600, "done", "", "", {}}));
    if (!minutes.empty()) {
      ASSERT_TRUE(fs::replace_file_atomically(base() / id / "회의록.md", minutes));
    }
    if (!transcript.empty()) {
      ASSERT_TRUE(fs::replace_file_atomically(base() / id / "받아쓰기.txt", transcript));
    }
  }

  // The three meetings most cases search.
  void put_library() {
    // weekly starts first and decomposed last, so a query matching both lists decomposed first.
    // decomposed keeps "회의" and "café" in NFD inside its minutes, and its title in NFC.
    put_meeting("weekly", "주간 회의", "2026-03-14T09:30:00+09:00",
                "## 결정\n- 다음 회의를 월요일에 한다\n- [X] 시안 확정\n",
                "[00:05] 나: 예산 검토는 Zoom으로 하겠습니다\n[00:12] 상대: 네 알겠습니다");
    put_meeting("client", "고객 미팅", "2026-03-15T14:00:00+09:00", "",
                "[01:02] 상대: 출시 일정을 다시 잡읍시다\n[1:01:10] 나: API 문서를 보내드릴게요");
    put_meeting("decomposed", "Café 모임", "2026-03-16T10:00:00+09:00",
                std::string("## 요약\n- ") + kMeetingNfd + "록 정리는 " + kCafeNfd + "에서\n", "");
  }

  std::vector<std::string> ids(std::string_view query) {
    std::vector<std::string> found;
    for (const Hit& hit : index_.search(query)) found.push_back(hit.meta.id);
    return found;
  }

  // One index serves every query of a test, so later queries also exercise refresh after the test
  // changes files.
  Index index_{base()};
};

TEST_F(Search, FindsMeetingsHoldingEveryWord) {
  put_library();
  struct Case {
    const char* what;
    std::string query;
    std::vector<std::string> ids;  // newest first
  };
  // The speaker label and time stamp cases find nothing because those parts of a transcript line
  // are not among the words searched.
  const std::vector<Case> cases = {
      {"two syllables inside longer words, NFD text", "회의", {"decomposed", "weekly"}},
      {"a word inside a longer one", "검토", {"weekly"}},
      {"longer word than in the text", "회의록을", {}},
      {"NFD query, NFC and NFD texts", kMeetingNfd, {"decomposed", "weekly"}},
      {"words in any order, across lines", "일정 API 출시", {"client"}},
      {"words in any order, title and transcript", "예산 주간", {"weekly"}},
      {"every word, not any word", "예산 출시", {}},
      {"Latin in any case", "zOOm", {"weekly"}},
      {"Latin lower query, upper text", "api", {"client"}},
      {"accented Latin, NFC query against NFD text", "CAFÉ", {"decomposed"}},
      {"accented Latin, NFD query against the NFC title", "cafe\u0301 모임", {"decomposed"}},
      {"speaker label is not what was said", "상대", {}},
      {"time stamp is not what was said", "00:05", {}},
      {"white space only", " \t　", {}},
      {"no such word", "없는말", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.query), c.ids) << c.what << ": " << c.query;
}

// A copied meeting folder holds the original's id in its meta.json; its hit
// carries the copy's folder name, so the page opens the copy.
TEST_F(Search, ACopiedFolderIsFoundByItsOwnName) {
  put_library();
  // The copy and the original share the same start, so the ids are compared as a sorted set.
  std::filesystem::copy(base() / "weekly", base() / "weekly copy", std::filesystem::copy_options::recursive);
  auto found = ids("예산");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"weekly", "weekly copy"}));
}

TEST_F(Search, SnippetIsTheLineAroundTheFirstWordInTheOriginalCase) {
  put_library();
  struct Case {
    std::string query;
    std::string field, before, match, after;
  };
  // The before strings show the marks that snippet_at drops: the list's "- " before "다음", and both
  // the "- " and the "[X] " box before "시안".
  const std::vector<Case> cases = {
      {"zoom", "transcript", "예산 검토는 ", "Zoom", "으로 하겠습니다"},
      // Minutes come before the title; list marks are dropped.
      {"회의 월요일", "summary", "다음 ", "회의", "를 월요일에 한다"},
      {"주간", "title", "", "주간", " 회의"},
      {"시안", "summary", "", "시안", " 확정"},
      {"문서 출시", "transcript", "API ", "문서", "를 보내드릴게요"},
      {"café", "summary", "회의록 정리는 ", "café", "에서"},
  };
  for (const Case& c : cases) {
    const auto hits = index_.search(c.query);
    ASSERT_EQ(hits.size(), 1u) << c.query;
    EXPECT_EQ(hits[0].field, c.field) << c.query;
    EXPECT_EQ(hits[0].snippet.before, c.before) << c.query;
    EXPECT_EQ(hits[0].snippet.match, c.match) << c.query;
    EXPECT_EQ(hits[0].snippet.after, c.after) << c.query;
  }
}

TEST_F(Search, LongLinesAreCutAroundTheMatch) {
  const std::string filler(80, 'x');
  put_meeting("long", "", "2026-03-14T09:30:00+09:00", "", "[00:01] 나: " + filler + " 예산 " + filler);
  const auto hits = index_.search("예산");
  ASSERT_EQ(hits.size(), 1u);
  // The match has 81 units before it on its line, past kBefore (20): the walk keeps a space and 19
  // x's, and an ellipsis leads. After the match it keeps a space and 49 x's, hitting kAfter (50),
  // then an ellipsis.
  EXPECT_EQ(hits[0].snippet.before, "…" + std::string(19, 'x') + " ");
  EXPECT_EQ(hits[0].snippet.after, " " + std::string(49, 'x') + "…");
}

TEST_F(Search, FollowsMeetingsAsTheyAreProcessedRenamedAndDeleted) {
  put_library();
  ASSERT_EQ(ids("주간"), std::vector<std::string>{"weekly"});
  ASSERT_EQ(ids("일정"), std::vector<std::string>{"client"});

  // Renamed: the old title no longer finds it, the new one does.
  ASSERT_TRUE(store::rename_meeting("weekly", "월간 보고"));
  EXPECT_EQ(ids("주간"), std::vector<std::string>{});
  EXPECT_EQ(ids("월간 보고"), std::vector<std::string>{"weekly"});

  // Deleted (moved away, as to the trash): gone; restored: back.
  stdfs::rename(base() / "client", home_.root() / "client");
  EXPECT_EQ(ids("일정"), std::vector<std::string>{});
  stdfs::rename(home_.root() / "client", base() / "client");
  EXPECT_EQ(ids("일정"), std::vector<std::string>{"client"});

  // Recorded, then processed: the texts written later are found.
  ASSERT_TRUE(store::write_meta(store::Meta{"new", "", "2026-03-17T10:00:00+09:00", 0, "recording", "", "", {}}));
  EXPECT_EQ(ids("분기"), std::vector<std::string>{});
  // The meeting already has an entry from its record, so this change only adds the transcript's
  // text to it.
  ASSERT_TRUE(fs::replace_file_atomically(base() / "new" / "받아쓰기.txt", "[00:01] 나: 분기 실적"));
  EXPECT_EQ(ids("분기"), std::vector<std::string>{"new"});

  // Processed again with a transcript of the same length: the new words count.
  ASSERT_TRUE(fs::replace_file_atomically(base() / "new" / "받아쓰기.txt", "[00:01] 나: 연간 실적"));
  // The earlier word stops matching because the transcript is folded again and note_pairs rebuilds
  // every bit.
  EXPECT_EQ(ids("분기"), std::vector<std::string>{});
  EXPECT_EQ(ids("연간"), std::vector<std::string>{"new"});

  // The minutes deleted; a meta.json that no longer reads hides the meeting.
  stdfs::remove(base() / "weekly" / "회의록.md");
  EXPECT_EQ(ids("월요일"), std::vector<std::string>{});
  ASSERT_TRUE(fs::replace_file_atomically(base() / "new" / "meta.json", "{"));
  EXPECT_EQ(ids("연간"), std::vector<std::string>{});
}

TEST_F(Search, CommandAnswersHitsWithMetaFieldAndSnippet) {
  put_library();
  // ZOOM matches Zoom through case folding; the meta carries the members to_page_json adds, such
  // as step and signed_out.
  EXPECT_EQ(json::to_compact(search_meetings("ZOOM")),
            R"([{"meta":{"id":"weekly","title":"주간 회의","started":"2026-03-14T09:30:00+09:00","seconds":3600,)"
            R"("status":"done","stage":"","error":"","warnings":[],"step":"","signed_out":false},"field":"transcript",)"
            R"("snippet":{"before":"예산 검토는 ","match":"Zoom","after":"으로 하겠습니다"}}])");
  // An empty query has no words, so search returns before it takes the lock or refreshes.
  EXPECT_EQ(json::to_compact(search_meetings("")), "[]");
}

// A hit's meta is the list's meta for the same meeting, facts and all, so the
// page decides the same way whether a meeting came from the list or a search.
TEST_F(Search, HitMetaCarriesTheSameFactsAsTheList) {
  const struct {
    std::string id, status, stage, error;
  } cases[] = {
      {"signed-out", "error", std::string(store::kStageTranscriptionFailed),
       "받아쓰기 서버: " + std::string(store::kSignedOutError)},
      {"summary-failed", "error", std::string(store::kStageSummaryFailed), "서버 응답 없음"},
      {"processing", "processing", std::string(store::kStageSummarizing), ""},
      {"done", "done", "", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store::write_meta(
        store::Meta{c.id, "예산 회의", "2026-03-14T09:30:00+09:00", 60, c.status, c.stage, c.error, {}}));
  }
  // Every title holds the word, so each of the four meetings is a hit.
  const json::Value hits = search_meetings("예산");
  const json::Value listed = store::list_meetings();
  ASSERT_EQ(hits.size(), std::size(cases));
  ASSERT_EQ(listed.size(), std::size(cases));
  for (const json::Value& hit : hits) {
    const json::Value& meta = hit["meta"];
    SCOPED_TRACE(json::to_compact(meta));
    const auto same =
        std::find_if(listed.begin(), listed.end(), [&](const json::Value& m) { return m["id"] == meta["id"]; });
    ASSERT_NE(same, listed.end());
    // Each hit's meta must equal the listed meta for the same id, member for member.
    EXPECT_EQ(json::to_compact(meta), json::to_compact(*same));
  }
  const auto fact = [&](std::string_view id, std::string_view member) {
    for (const json::Value& hit : hits)
      if (hit["meta"]["id"] == id) return json::to_compact(hit["meta"][std::string(member)]);
    return std::string("missing");
  };
  // These facts come from the store's conversion and are checked here so a hit agrees with the
  // list.
  EXPECT_EQ(fact("signed-out", "step"), R"("transcription_failed")");
  EXPECT_EQ(fact("signed-out", "signed_out"), "true");
  EXPECT_EQ(fact("summary-failed", "step"), R"("summary_failed")");
  EXPECT_EQ(fact("summary-failed", "signed_out"), "false");
  EXPECT_EQ(fact("processing", "step"), R"("summarizing")");
}

TEST_F(Search, NoBaseFolderFindsNothingAndCreatesNothing) {
  EXPECT_EQ(ids("회의"), std::vector<std::string>{});
  // A query on a store without its folder only reads, so the documents folder still does not
  // exist.
  EXPECT_FALSE(stdfs::exists(documents()));
}

}  // namespace
}  // namespace corvalen::search
