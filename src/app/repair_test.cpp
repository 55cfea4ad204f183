#include "app/repair.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "platform/temp_home.h"
#include "store/meta.h"

namespace corvalen::app {
namespace {

namespace stdfs = std::filesystem;

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// The writer's header; `channels` and `rate` other than 1/16000 make a foreign one.
std::string wav_header(std::uint32_t riff, std::uint32_t data, std::uint16_t channels = 1,
                       std::uint32_t rate = 16000) {
  return "RIFF" + le32(riff) + "WAVEfmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
         le32(rate * 2 * channels) + le16(2 * channels) + le16(16) + "data" + le32(data);
}

std::string read(const stdfs::path& path) { return fs::read_file(path).value(); }

store::Meta meeting(std::string id, std::string status) {
  store::Meta meta;
  meta.id = std::move(id);
  meta.title = "주간 회의";
  meta.started = "2024-05-01T09:00:00+09:00";
  meta.seconds = 754;
  meta.stage = status == "processing" ? "받아쓰는 중" : "";
  meta.status = std::move(status);
  meta.warnings = {"상대 소리 없음"};
  return meta;
}

class RepairTest : public ::testing::Test {
 protected:
  stdfs::path dir(const std::string& id) { return store::meeting_dir(id); }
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
  const std::string failed = "{\n    \"id\": \"2024-05-01 1200 d\", \"title\": \"\", \"started\": "
                             "\"2024-05-01T12:00:00+09:00\",\n \"seconds\": 0, \"status\": \"error\", "
                             "\"stage\": \"받아쓰기 실패\", \"error\": \"로그인 필요\", \"warnings\": [\"x\"]}\n";
  put("2024-05-01 1100 c", "meta.json", done);
  put("2024-05-01 1200 d", "meta.json", failed);
  const auto done_time = stdfs::last_write_time(dir("2024-05-01 1100 c") / "meta.json");

  repair_interrupted_meetings();

  for (const char* id : {"2024-05-01 0900 a", "2024-05-01 1000 b"}) {
    SCOPED_TRACE(id);
    store::Meta expected = meeting(id, "error");
    expected.stage = "정리 안 됨";
    expected.error = "앱이 중간에 꺼졌습니다";
    EXPECT_EQ(store::read_meta(id), expected);
  }
  EXPECT_EQ(read(dir("2024-05-01 1100 c") / "meta.json"), done);
  EXPECT_EQ(read(dir("2024-05-01 1200 d") / "meta.json"), failed);
  EXPECT_EQ(stdfs::last_write_time(dir("2024-05-01 1100 c") / "meta.json"), done_time);
}

TEST_F(RepairTest, InterruptedRecordingGetsWavSizesFromTheFileLength) {
  const std::string id = "2024-05-01 0900 a";
  store::write_meta(meeting(id, "recording"));
  // Header last updated at 0 samples; 1001 whole samples and half of one more reached the disk.
  const std::string samples(2003, '\x11');
  put(id, "mic.wav", wav_header(0, 0) + samples);
  put(id, "system.wav", wav_header(36 + 4, 4) + samples.substr(0, 10));

  repair_interrupted_meetings();

  EXPECT_EQ(read(dir(id) / "mic.wav"), wav_header(36 + 2002, 2002) + samples);
  EXPECT_EQ(read(dir(id) / "system.wav"), wav_header(36 + 10, 10) + samples.substr(0, 10));
  EXPECT_EQ(store::read_meta(id)->status, "error");
}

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
    put(id, "mic.wav", wav_header(0, 0) + std::string(2 * c.mic_samples, '\x01'));
    put(id, "system.wav", wav_header(36, 0) + std::string(2 * c.system_samples, '\x02'));
    repair_interrupted_meetings();
    EXPECT_EQ(store::read_meta(id)->seconds, c.seconds);
  }
  // A processing run knew the real length already: it stays.
  store::write_meta(meeting("2024-05-02 0900 p", "processing"));
  put("2024-05-02 0900 p", "mic.wav", wav_header(0, 0) + std::string(2 * 16000, '\x01'));
  repair_interrupted_meetings();
  EXPECT_EQ(store::read_meta("2024-05-02 0900 p")->seconds, 754u);
}

TEST_F(RepairTest, WavFilesOfOtherMeetingsAreNotTouched) {
  const std::string id = "2024-05-01 0900 a";
  store::write_meta(meeting(id, "processing"));
  const std::string stale = wav_header(0, 0) + std::string(100, '\x22');
  put(id, "mic.wav", stale);

  repair_interrupted_meetings();

  EXPECT_EQ(read(dir(id) / "mic.wav"), stale);
}

TEST_F(RepairTest, FixWavSizesChangesOnlyOurOwnHeader) {
  struct Case {
    const char* name;
    std::string bytes;
    WavFix expected;
    std::string after;  // empty: unchanged
  };
  const std::string body(6, '\x01');
  const Case cases[] = {
      {"stale_sizes", wav_header(0, 0) + body, WavFix::Updated, wav_header(42, 6) + body},
      {"odd_tail_dropped", wav_header(0, 0) + body + "\x01", WavFix::Updated, wav_header(42, 6) + body + "\x01"},
      {"header_only", wav_header(0, 0), WavFix::Updated, wav_header(36, 0)},
      {"already_exact", wav_header(42, 6) + body, WavFix::Unchanged, ""},
      {"stereo", wav_header(0, 0, 2) + body, WavFix::NotOurs, ""},
      {"other_rate", wav_header(0, 0, 1, 44100) + body, WavFix::NotOurs, ""},
      {"short_file", wav_header(0, 0).substr(0, 43), WavFix::NotOurs, ""},
      {"not_riff", "RIFX" + wav_header(0, 0).substr(4) + body, WavFix::NotOurs, ""},
  };
  const stdfs::path path = home_.root() / "x.wav";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::write_file(path, c.bytes));
    EXPECT_EQ(fix_wav_sizes(path), c.expected);
    EXPECT_EQ(read(path), c.after.empty() ? c.bytes : c.after);
  }
  EXPECT_EQ(fix_wav_sizes(home_.root() / "missing.wav").error().text(), "missing.wav: No such file or directory");
}

}  // namespace
}  // namespace corvalen::app
