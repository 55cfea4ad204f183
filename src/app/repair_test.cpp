/*
 * Tests the start-up repairs against a temporary home. Interrupted meetings become errors, stale
 * WAV headers get sizes from the file length, finished meetings stay byte for byte, and meeting
 * folders are narrowed to 0700. Pipes, devices, links and oversized records are refused without
 * blocking. Each test writes meetings through the store helpers or as raw files via put, runs the
 * repair, and reads the result back.
 */
#include "app/repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "account/settings.h"
#include "audio/wav.h"
#include "core/fs.h"
#include "search/index.h"
#include "store/meetings.h"
#include "store/meta.h"
#include "support/memory_keyring.h"
#include "support/temp_home.h"

namespace corvalen::app {
namespace {

namespace stdfs = std::filesystem;

// The header of a recording cut off before its first header update.
const std::string stale_header = audio::header(audio::SizeFields{});

// Uses value(), so the caller assumes the read succeeds.
std::string read(const stdfs::path& path) { return fs::read_file(path).value(); }

store::Meta meeting(std::string id, std::string status) {
  store::Meta meta;
  meta.id = std::move(id);
  meta.title = "주간 회의";
  meta.started = "2024-05-01T09:00:00+09:00";
  meta.seconds = 754;
  // Only a processing meeting gets a stage; every other status starts with an empty one.
  meta.stage = status == "processing" ? "받아쓰는 중" : "";
  meta.status = std::move(status);
  meta.warnings = {"상대 소리 없음"};
  return meta;
}

class RepairTest : public ::testing::Test {
 protected:
  stdfs::path dir(const std::string& id) { return store::meeting_dir(id); }
  // Writes raw bytes under a meeting folder, so a test can lay out files that write_meta would
  // never produce.
  void put(const std::string& id, const std::string& file, const std::string& bytes) {
    ASSERT_TRUE(fs::create_dirs(dir(id)));
    ASSERT_TRUE(fs::write_file(dir(id) / file, bytes));
  }

  platform::TempHome home_;
};

TEST_F(RepairTest, InterruptedMeetingsBecomeErrorsAndFinishedOnesStayByteForByte) {
  store::write_meta(meeting("2024-05-01 0900 a", "processing"));
  store::write_meta(meeting("2024-05-01 1000 b", "recording"));
  // Finished meetings in a layout write_meta would not produce: any rewrite shows.
  const std::string done = R"({"id":"2024-05-01 1100 c","title":"t","started":"2024-05-01T11:00:00+09:00",)"
                           R"("seconds":5,"status":"done","stage":"","error":"","warnings":[]})";
  const std::string failed =
      "{\n    \"id\": \"2024-05-01 1200 d\", \"title\": \"\", \"started\": "
      "\"2024-05-01T12:00:00+09:00\",\n \"seconds\": 0, \"status\": \"error\", "
      "\"stage\": \"받아쓰기 실패\", \"error\": \"로그인 필요\", \"warnings\": [\"x\"]}\n";
  put("2024-05-01 1100 c", "meta.json", done);
  put("2024-05-01 1200 d", "meta.json", failed);
  // The modification time is kept to show that a finished meeting is not even rewritten with
  // identical bytes.
  const auto done_time = stdfs::last_write_time(dir("2024-05-01 1100 c") / "meta.json");

  repair_interrupted_meetings();

  // Both recording and processing meetings become errors with the interrupted stage code. Title,
  // seconds and warnings are kept; the recording one has no WAV files, so it keeps its 754
  // seconds.
  for (const char* id : {"2024-05-01 0900 a", "2024-05-01 1000 b"}) {
    SCOPED_TRACE(id);
    store::Meta expected = meeting(id, "error");
    expected.stage = "정리 안 됨";
    expected.error = "앱이 중간에 꺼졌습니다";
    expected.codes = store::MetaCodes{.stage = store::StageCode::Interrupted};
    EXPECT_EQ(store::read_meta(id), expected);
  }
  EXPECT_EQ(read(dir("2024-05-01 1100 c") / "meta.json"), done);
  EXPECT_EQ(read(dir("2024-05-01 1200 d") / "meta.json"), failed);
  EXPECT_EQ(stdfs::last_write_time(dir("2024-05-01 1100 c") / "meta.json"), done_time);
}

// The mic file holds 2003 data bytes, and its header is rewritten for 2002. The odd byte stays in
// the file but is left out of the size. The system header claimed 4 bytes but 10 are there, so it
// becomes 10.
TEST_F(RepairTest, InterruptedRecordingGetsWavSizesFromTheFileLength) {
  const std::string id = "2024-05-01 0900 a";
  store::write_meta(meeting(id, "recording"));
  // Header last updated at 0 samples; 1001 whole samples and half of one more reached the disk.
  const std::string samples(2003, '\x11');
  put(id, "mic.wav", stale_header + samples);
  put(id, "system.wav", audio::header(4) + samples.substr(0, 10));

  repair_interrupted_meetings();

  EXPECT_EQ(read(dir(id) / "mic.wav"), audio::header(2002) + samples);
  EXPECT_EQ(read(dir(id) / "system.wav"), audio::header(10) + samples.substr(0, 10));
  EXPECT_EQ(store::read_meta(id)->status, "error");
}

// Seconds are counted at 16000 samples a second, rounded down, from whichever file is longer. For
// example, 47999 mic samples against 48001 system samples gives 3, and 15999 samples gives 0.
TEST_F(RepairTest, InterruptedRecordingTakesItsSecondsFromTheLongerFile) {
  struct Case {
    const char* name;
    std::uint32_t mic_samples, system_samples;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {"system longer", 16000 * 2 + 15999, 16000 * 3 + 1, 3},
      {"mic longer, both under a second short of whole", 16000 * 4 - 1, 100, 3},
      {"under a second", 15999, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("2024-05-01 0900 ") + c.name;
    store::write_meta(meeting(id, "recording"));
    put(id, "mic.wav", stale_header + std::string(2 * c.mic_samples, '\x01'));
    put(id, "system.wav", audio::header(0) + std::string(2 * c.system_samples, '\x02'));
    repair_interrupted_meetings();
    EXPECT_EQ(store::read_meta(id)->seconds, c.seconds);
  }
  // A processing run knew the real length already: it stays.
  store::write_meta(meeting("2024-05-02 0900 p", "processing"));
  put("2024-05-02 0900 p", "mic.wav", stale_header + std::string(2 * 16000, '\x01'));
  repair_interrupted_meetings();
  EXPECT_EQ(store::read_meta("2024-05-02 0900 p")->seconds, 754u);
}

// A processing meeting's WAV with a stale header is left as it is; only recording meetings get
// their headers rewritten.
TEST_F(RepairTest, WavFilesOfOtherMeetingsAreNotTouched) {
  const std::string id = "2024-05-01 0900 a";
  store::write_meta(meeting(id, "processing"));
  const std::string stale = stale_header + std::string(100, '\x22');
  put(id, "mic.wav", stale);

  repair_interrupted_meetings();

  EXPECT_EQ(read(dir(id) / "mic.wav"), stale);
}

// Folders an older version made 0755 become the user's alone; nothing the
// app does not own is changed, and no link is followed.
TEST_F(RepairTest, OpenMeetingsFoldersAreNarrowedAndNothingElse) {
  // lstat reads a link's own mode rather than its target's; a failed call yields 0.
  const auto mode_of = [](const stdfs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  const stdfs::path base = store::base_dir();
  const stdfs::path elsewhere = home_.root() / "elsewhere";
  // One folder lies outside the meetings folder, and it must keep 0755 even though a link inside
  // points to it.
  for (const stdfs::path& folder : {base / "2026-01-05 0930 회의", base / "2026-01-06 1000", elsewhere}) {
    stdfs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
  }
  ::chmod(base.c_str(), 0755);
  ::chmod(base.parent_path().c_str(), 0755);
  std::ofstream(base / "note.txt") << "mine";
  ::chmod((base / "note.txt").c_str(), 0644);
  // The link leads to the outside folder, whose unchanged mode later shows the link was not
  // followed.
  stdfs::create_directory_symlink(elsewhere, base / "link");

  make_meetings_private();

  EXPECT_EQ(mode_of(base), 0700u);
  EXPECT_EQ(mode_of(base / "2026-01-05 0930 회의"), 0700u);
  EXPECT_EQ(mode_of(base / "2026-01-06 1000"), 0700u);
  // Only the meetings folder and its subfolders change; the parent, a plain file and the link's
  // target keep their modes.
  EXPECT_EQ(mode_of(base.parent_path()), 0755u);  // the documents folder is not ours
  EXPECT_EQ(mode_of(base / "note.txt"), 0644u);
  EXPECT_EQ(mode_of(elsewhere), 0755u);
}

// What the start reads (repair, the list, the search index, the settings) is
// never a pipe that waits for a writer, a device read without end or an
// oversized record: each such file counts as unreadable and the rest loads.
TEST_F(RepairTest, PipesDevicesAndOversizedFilesNeitherBlockTheStartNorHideOtherMeetings) {
  const auto fifo = [](const stdfs::path& path) {
    stdfs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  };
  // A meta.json that is a FIFO with no writer must not block the start.
  fifo(dir("2024-05-01 0800 pipe") / "meta.json");
  stdfs::create_directories(dir("2024-05-01 0810 zero"));
  // A link to /dev/zero is refused as a link, with the system's too-many-links text, so the
  // endless device is never read.
  stdfs::create_symlink("/dev/zero", dir("2024-05-01 0810 zero") / "meta.json");
  store::Meta huge = meeting("2024-05-01 0820 huge", "recording");
  // An error text of exactly kMetaReadLimit bytes pushes the whole record past the read limit.
  huge.error = std::string(store::kMetaReadLimit, 'x');
  store::write_meta(huge);
  store::Meta linked = meeting("2024-05-01 0830 linked", "recording");
  put("elsewhere", "meta.json", store::to_file_text(linked));
  stdfs::create_directories(dir(linked.id));
  stdfs::create_symlink(dir("elsewhere") / "meta.json", dir(linked.id) / "meta.json");
  // Removing the target leaves this meeting's meta.json as a dangling link.
  stdfs::remove_all(dir("elsewhere"));

  const std::string id = "2024-05-01 0900 a";
  store::write_meta(meeting(id, "recording"));
  // Every data file of the one healthy meeting is a FIFO; its detail must still load, with an
  // empty summary and transcript.
  for (const auto name :
       {store::kMicFileName, store::kSystemFileName, store::kTranscriptFileName, store::kMinutesFileName})
    fifo(dir(id) / name);
  // The settings file is a FIFO too, so the loaded settings fall back to an empty email.
  fifo(account::settings_path());

  make_meetings_private();
  repair_interrupted_meetings();
  // Only the healthy meeting is listed, and the repair has turned it into an error.
  const json::Value listed = store::list_meetings();
  ASSERT_EQ(listed.size(), 1u) << json::to_compact(listed);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["status"], "error");
  const auto detail = store::read_meeting(id);
  ASSERT_TRUE(detail) << detail.error().text();
  EXPECT_EQ(detail->summary, "");
  EXPECT_EQ(detail->transcript, "");
  search::Index index(store::base_dir());
  EXPECT_EQ(index.search("주간").size(), 1u);
  platform::MemoryKeyring keyring;
  EXPECT_EQ(account::load_settings(keyring).email, "");

  // Returns "read" when the file was read, or the refusal's error text otherwise.
  const auto refused = [](const stdfs::path& path) {
    auto text = fs::read_file(path, store::kMetaReadLimit);
    return text ? std::string("read") : text.error().text();
  };
  EXPECT_EQ(refused(dir("2024-05-01 0800 pipe") / "meta.json"), "meta.json: 일반 파일이 아님");
  EXPECT_EQ(refused(dir("2024-05-01 0810 zero") / "meta.json"), "meta.json: Too many levels of symbolic links");
  EXPECT_EQ(refused(dir(huge.id) / "meta.json"), "meta.json: 파일이 너무 큼 (1048576 바이트 넘음)");
}

// A copy of a meeting folder that was still recording: the repair mends the
// copy, by its folder's name, and leaves the original's files as they are.
TEST_F(RepairTest, ACopiedFolderIsRepairedAsItselfAndTheOriginalStaysByteForByte) {
  const std::string original = "2024-05-01 1000 b";
  const std::string copy = "2024-05-01 1000 b (2)";
  store::write_meta(meeting(original, "done"));
  const std::string original_meta = read(dir(original) / "meta.json");
  // The copy was made while the original still recorded.
  store::Meta recording = meeting(original, "recording");
  // The copy's meta still carries the original's id; the repair must take its id from the copy's
  // folder name instead.
  put(copy, "meta.json", store::to_file_text(recording));
  // Three seconds of 16000 samples at 2 bytes each, behind a stale header, give 3 seconds after
  // repair.
  put(copy, "mic.wav", stale_header + std::string(2 * 16000 * 3, '\0'));

  repair_interrupted_meetings();

  EXPECT_EQ(read(dir(original) / "meta.json"), original_meta);
  const auto repaired = store::parse_meta(read(dir(copy) / "meta.json"));
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->id, copy);
  EXPECT_EQ(repaired->status, "error");
  EXPECT_EQ(repaired->stage, "정리 안 됨");
  EXPECT_EQ(repaired->seconds, 3u);
}

}  // namespace
}  // namespace corvalen::app
