/*
 * Tests the meeting commands against the store folders set up by StoreTest. They cover the list's
 * order and exact JSON, read texts and the audio flag, and the refusal of unreadable records and
 * of ids that are not plain folder names. They also cover sanitized renames, failed writes, and
 * revealing meta.json by its canonical path.
 */
#include "store/meetings.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/json.h"
#include "platform/opener.h"
#include "support/recording_opener.h"
#include "support/store_fixture.h"

namespace corvalen::store {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;

// A valid id shaped like folder_name's output, the time and then the title, with spaces and Hangul
// that must pass unchanged.
constexpr const char* kId = "2026-03-14 0930 주간 회의";

class Meetings : public StoreTest {
 protected:
  // A record without codes (the last member), so its page JSON carries step "" and signed_out
  // false.
  static Meta meeting(std::string id = kId) {
    return Meta{std::move(id), "주간 회의", "2026-03-14T09:30:12+09:00", 0, "recording", "", "", {}};
  }
};

// opendir fails on the missing base folder, so list_meta answers nothing; the second check shows
// that listing does not create documents().
TEST_F(Meetings, ListWithoutBaseFolderIsEmptyAndCreatesNothing) {
  EXPECT_EQ(json::to_compact(list_meetings()), "[]");
  EXPECT_FALSE(stdfs::exists(documents()));
}

// The two records differ in started, so the descending sort puts "new" first whatever order the
// directory yields.
TEST_F(Meetings, ListAnswersCompactRecordsNewestFirst) {
  Meta older = meeting("old");
  older.started = "2026-03-13T10:00:00+09:00";
  older.warnings = {"시스템 소리 녹음 실패"};
  write_meta(older);
  write_meta(meeting("new"));
  EXPECT_EQ(json::to_compact(list_meetings()),
            R"([{"id":"new","title":"주간 회의","started":"2026-03-14T09:30:12+09:00","seconds":0,)"
            R"("status":"recording","stage":"","error":"","warnings":[],"step":"","signed_out":false},)"
            R"({"id":"old","title":"주간 회의","started":"2026-03-13T10:00:00+09:00","seconds":0,)"
            R"("status":"recording","stage":"","error":"","warnings":["시스템 소리 녹음 실패"],"step":"",)"
            R"("signed_out":false}])");
}

TEST_F(Meetings, ReadOfRecordingMeetingHasEmptyTexts) {
  write_meta(meeting());
  const auto detail = read_meeting(kId);
  ASSERT_TRUE(detail) << detail.error().text();
  EXPECT_EQ(json::to_compact(detail->to_json()),
            R"({"meta":{"id":"2026-03-14 0930 주간 회의","title":"주간 회의","started":"2026-03-14T09:30:12+09:00",)"
            R"("seconds":0,"status":"recording","stage":"","error":"","warnings":[],"step":"","signed_out":false},)"
            R"("summary":"","transcript":"","has_audio":false})");
  put_file(base() / kId / "system.wav", "");
  EXPECT_TRUE(read_meeting(kId)->has_audio);
}

// The bytes \xff\xfe make the minutes invalid UTF-8, so the summary reads as empty, while the
// transcript's CR, markup and quotes come back byte for byte.
TEST_F(Meetings, ReadPassesTextsWholeAndDropsInvalidUtf8) {
  write_meta(meeting());
  const std::string transcript = "[00:01] 나: 안녕하세요\n[00:03] 상대: 네 <b>\"</b>\r\n";
  put_file(base() / kId / "받아쓰기.txt", transcript);
  put_file(base() / kId / "회의록.md", "# 회의\n\xff\xfe 깨진 글자");

  auto detail = read_meeting(kId);
  ASSERT_TRUE(detail) << detail.error().text();
  EXPECT_EQ(detail->meta, meeting());
  EXPECT_EQ(detail->summary, "");
  EXPECT_EQ(detail->transcript, transcript);

  put_file(base() / kId / "회의록.md", "# 회의\n\n- [x] 할 일\n");
  detail = read_meeting(kId);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->summary, "# 회의\n\n- [x] 할 일\n");
}

// Three ways a folder lacks a readable record: minutes only, a truncated meta.json, and no folder
// at all.
TEST_F(Meetings, FolderWithoutReadableMetaIsNoMeeting) {
  put_file(base() / "minutes only" / "회의록.md", "# 회의");
  put_file(base() / "broken" / "meta.json", "{\"id\":");
  for (const char* id : {"minutes only", "broken", "absent"}) {
    const auto detail = read_meeting(id);
    ASSERT_FALSE(detail) << id;
    EXPECT_EQ(detail.error().text(), "없는 회의");
    const auto renamed = rename_meeting(id, "새 제목");
    ASSERT_FALSE(renamed) << id;
    EXPECT_EQ(renamed.error().text(), "없는 회의");
  }
  // rename_meeting fails before writing: the broken file keeps its bytes and no meta.json or
  // folder appears.
  EXPECT_EQ(file_text(base() / "broken" / "meta.json"), "{\"id\":");
  EXPECT_FALSE(stdfs::exists(base() / "minutes only" / "meta.json"));
  EXPECT_FALSE(stdfs::exists(base() / "absent"));
}

// Ids that are not one plain folder name. Each of them would reach a readable
// meta.json if it were joined to the base folder as it is.
class BadIds : public Meetings {
 protected:
  // Each bad id would land on one of these files if joined as it is. "" and "." reach
  // base()/meta.json, ".." reaches documents()/meta.json and "../outside" the outside copy. "x/.",
  // "x/../x", the absolute path and the ids cut at NUL reach x's own record.
  void SetUp() override {
    write_meta(meeting("x"));
    put_file(base() / "meta.json", to_file_text(meeting("x")));
    put_file(documents() / "meta.json", to_file_text(meeting("x")));
    put_file(documents() / "outside" / "meta.json", to_file_text(meeting("x")));
  }
  std::vector<std::string> ids() const {
    // The s suffix keeps the NUL bytes inside the strings; a plain literal would end at them.
    return {""s, "."s, ".."s, "../outside"s, "x/."s, "x/../x"s, (base() / "x").string(), "x\0"s, "x\0/../x"s};
  }
  std::vector<std::string> snapshot() {
    return {file_text(base() / "x" / "meta.json"), file_text(base() / "meta.json"),
            file_text(documents() / "meta.json"), file_text(documents() / "outside" / "meta.json")};
  }
};

TEST_F(BadIds, ReadAndRenameAnswerNoMeetingAndTouchNothing) {
  const auto before = snapshot();
  for (const auto& id : ids()) {
    SCOPED_TRACE(id);
    const auto detail = read_meeting(id);
    ASSERT_FALSE(detail);
    EXPECT_EQ(detail.error().text(), "없는 회의");
    const auto renamed = rename_meeting(id, "바뀐 제목");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().text(), "없는 회의");
  }
  EXPECT_EQ(snapshot(), before);
}

// reveal rejects each id before resolving anything and answers ENOENT for meta.json, so the opener
// records no call.
TEST_F(BadIds, RevealAnswersMissingFileAndOpensNothing) {
  platform::RecordingOpener opener;
  for (const auto& id : ids()) {
    const auto revealed = reveal(id, opener);
    ASSERT_FALSE(revealed) << id;
    EXPECT_EQ(revealed.error().text(), "meta.json: No such file or directory") << id;
  }
  EXPECT_TRUE(opener.revealed().empty());
}

TEST_F(Meetings, RenameStoresCleanTitleAndKeepsEverythingElse) {
  Meta original = meeting();
  original.seconds = 61;
  original.status = "done";
  original.warnings = {"경고"};
  write_meta(original);

  // '/' and ':' are removed and the spaces on both sides of '/' stay. The leading spaces and the
  // trailing ideographic space are trimmed, giving "새  제목 2차".
  ASSERT_TRUE(rename_meeting(kId, "  새 / 제목: 2차 \u3000"));
  Meta expected = original;
  expected.title = "새  제목 2차";
  EXPECT_EQ(read_meta(kId), expected);

  // Only removed characters and white space leaves an empty title, which rename accepts.
  ASSERT_TRUE(rename_meeting(kId, " /:*?\"<>|\\ \t"));
  expected.title = "";
  EXPECT_EQ(read_meta(kId), expected);
  EXPECT_EQ(file_text(base() / kId / "meta.json"), to_file_text(expected));

  std::vector<stdfs::path> folders;
  for (const auto& entry : stdfs::directory_iterator(base())) folders.push_back(entry.path().filename());
  EXPECT_EQ(folders, std::vector<stdfs::path>{kId});
}

TEST_F(Meetings, RenameReportsAFailedWriteNamingTheFileAndKeepsTheRecord) {
  ASSERT_TRUE(write_meta(meeting()));
  const std::string before = file_text(base() / kId / "meta.json");

  // A file size limit below the record's size: the write fails with EFBIG
  // (the signal it raises is ignored), which no permission bit could do for root.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // 16 bytes is below the size of this record's text.
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // The limit and the handler are restored right after this call and before any assertion, so a
  // failing ASSERT cannot leave them in place for later tests.
  const auto renamed = rename_meeting(kId, "새 제목");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text(), "meta.json: File too large");
  EXPECT_EQ(file_text(base() / kId / "meta.json"), before);
}

TEST_F(Meetings, RevealPassesCanonicalPathOfMetaJson) {
  // Documents reached through a symbolic link: the opener gets the real path.
  const auto real = home_.root() / "real documents";
  stdfs::create_directories(real);
  stdfs::create_directory_symlink(real, documents());
  write_meta(meeting());
  // Unparsable JSON is still revealed, because reveal only resolves the path.
  put_file(base() / "broken" / "meta.json", "not json");

  platform::RecordingOpener opener;
  ASSERT_TRUE(reveal(kId, opener));
  ASSERT_TRUE(reveal("broken", opener));
  // The home root may itself sit behind links, so the expected path is canonicalized too.
  const auto canonical_real = stdfs::canonical(real);
  EXPECT_EQ(opener.revealed(), (std::vector<stdfs::path>{canonical_real / "Corvalen" / kId / "meta.json",
                                                         canonical_real / "Corvalen" / "broken" / "meta.json"}));
}

TEST_F(Meetings, RevealReportsMissingFileAndOpenerFailures) {
  platform::RecordingOpener opener;
  // A folder without meta.json: realpath fails with ENOENT and the opener is not called.
  ASSERT_TRUE(fs::create_dirs(base() / kId));
  auto revealed = reveal(kId, opener);
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().text(), "meta.json: No such file or directory");
  EXPECT_TRUE(opener.revealed().empty());

  write_meta(meeting());
  opener.fail_with("Failed to find default application for content type ‘inode/directory’");
  revealed = reveal(kId, opener);
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().text(), "Failed to find default application for content type ‘inode/directory’");
}

}  // namespace
}  // namespace corvalen::store
