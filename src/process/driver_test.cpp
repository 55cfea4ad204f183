#include "process/driver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "account/settings.h"
#include "core/fs.h"
#include "core/unicode.h"
#include "fake_backend/fake_backend.h"
#include "store/kept.h"
#include "store/meta.h"
#include "support/eventually.h"
#include "support/file_modes.h"
#include "support/memory_keyring.h"
#include "support/process_fixtures.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace corvalen::process {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

constexpr int kMic = 1000;     // first sample of microphone chunk k: kMic + k
constexpr int kSystem = 2000;  // of system chunk k: kSystem + k
constexpr const char* kMinutes = "# 정리된 회의\n\n## 할 일\n- 없음\n";

// What the fake backend says for a chunk: one segment that names the chunk,
// worded differently per source so that no microphone line looks like an echo.
std::string segment_text(int mark) {
  return mark >= kSystem ? fmt::format("상대방 이야기 순서 {}", mark - kSystem)
                         : fmt::format("나의 발언 번호 {}", mark - kMic);
}

fake::Reply segment_reply(int mark, std::chrono::milliseconds delay = 0ms) {
  return {.body = fmt::format(R"({{"segments":[{{"start":1.0,"end":2.5,"text":"{}"}}]}})", segment_text(mark)),
          .delay = delay};
}

class DriverTest : public test::FakeBackendTest {
 protected:
  void SetUp() override {
    FakeBackendTest::SetUp();
    server_->script("/glossary", {{.body = "", .content_type = "text/plain"}});
    server_->script("/summarize", {{.body = json::to_compact(json::Value{{"markdown", kMinutes}})}});
    server_->handle("/transcribe", [](const fake::Request& request) {
      return segment_reply(test::first_sample(request.body).value_or(0));
    });
    ASSERT_TRUE(keyring_.store("tok"));
  }

  ProcessingContext context() { return {events_, keyring_, server_->url(), runtime_}; }

  static store::Meta stored(const std::string& id) { return store::read_meta(id).value_or(store::Meta{}); }
  static std::optional<std::string> file(const std::string& id, std::string_view name) {
    auto text = fs::read_file(store::meeting_dir(id) / name);
    if (!text) return std::nullopt;
    return *text;
  }

  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& event : events_.events()) {
      if (event.name == "progress") out.push_back(json::to_compact(event.payload));
    }
    return out;
  }
  // status/stage/title of every "meeting" event
  std::vector<std::string> meeting_events() const {
    std::vector<std::string> out;
    for (const auto& event : events_.events()) {
      if (event.name != "meeting") continue;
      out.push_back(fmt::format("{}/{}/{}", event.payload["status"].get<std::string>(),
                                event.payload["stage"].get<std::string>(), event.payload["title"].get<std::string>()));
    }
    return out;
  }

  platform::TempHome home_;
  RecordingEventSink events_;
  platform::MemoryKeyring keyring_;
  runtime::Runtime runtime_;  // goes before the server: waits for uploads still running
};

TEST_F(DriverTest, NineChunksInBatchesOfFourMicrophoneFirst) {
  ASSERT_TRUE(account::save_settings(keyring_, {"tok", "me@example.org", "벨마퀸트, 회의록"}));
  server_->script("/glossary", {{.body = "A B", .content_type = "text/plain"}});
  // Each upload is held until its whole batch has arrived (4, 8, then 9
  // uploads), so the batches show whatever the machine's load; an upload that
  // waited in vain is answered after a while and the checks below fail.
  struct Gate {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
  };
  auto gate = std::make_shared<Gate>();
  server_->handle("/transcribe", [gate](const fake::Request& request) {
    std::unique_lock lock(gate->mutex);
    const int batch_end = std::min((gate->count / 4 + 1) * 4, 9);
    ++gate->count;
    gate->arrived.notify_all();
    gate->arrived.wait_for(lock, 10s, [&] { return gate->count >= batch_end; });
    return segment_reply(test::first_sample(request.body).value_or(0));
  });
  // Five microphone chunks (four full, one of a second) and four system chunks.
  store::Meta meta =
      test::write_meeting("m", "주간 회의", test::marked_audio(4, 16000, kMic), test::marked_audio(3, 16000, kSystem));
  meta.error = "앱이 중간에 꺼졌습니다";
  store::write_meta(meta);

  process_meeting(context(), "m");

  std::vector<std::string> expected_progress;
  for (int done = 0; done <= 9; ++done)
    expected_progress.push_back(fmt::format(R"({{"done":{},"id":"m","total":9}})", done));
  EXPECT_EQ(progress(), expected_progress);
  EXPECT_EQ(meeting_events(), (std::vector<std::string>{"processing/받아쓰는 중/주간 회의",
                                                        "processing/회의록 정리 중/주간 회의", "done//주간 회의"}));
  EXPECT_EQ(events_.events().front().payload["error"], "");

  // Batches: all four of a batch are in flight together, and the next batch
  // starts only once the previous one has been answered.
  auto uploads = server_->requests("/transcribe");
  ASSERT_EQ(uploads.size(), 9u);
  EXPECT_EQ(server_->max_in_flight("/transcribe"), 4u);
  std::sort(uploads.begin(), uploads.end(), [](auto& a, auto& b) { return a.received < b.received; });
  const std::vector<std::set<int>> batches = {
      {kMic, kMic + 1, kMic + 2, kMic + 3}, {kMic + 4, kSystem, kSystem + 1, kSystem + 2}, {kSystem + 3}};
  std::size_t next = 0;
  fake::Clock::time_point previous_batch_answered{};
  for (const auto& batch : batches) {
    std::set<int> marks;
    fake::Clock::time_point answered{};
    for (std::size_t i = 0; i < batch.size(); ++i, ++next) {
      marks.insert(test::first_sample(uploads[next].body).value_or(0));
      EXPECT_GE(uploads[next].received, previous_batch_answered);
      answered = std::max(answered, uploads[next].answered);
    }
    EXPECT_EQ(marks, batch);
    previous_batch_answered = answered;
  }
  EXPECT_EQ(uploads[0].query,
            "lang=ko&prompt=%ED%9A%8C%EC%9D%98%EB%A1%9D%2C+%EB%B2%A8%EB%A7%88%ED%80%B8%ED%8A%B8%2C+A+B");

  // Each clock holds the microphone line first, then the system line.
  std::string transcript;
  for (int k = 0; k < 5; ++k) {
    if (k > 0) transcript += "\n";
    transcript += fmt::format("[{:02}:01] 나: {}", 2 * k, segment_text(kMic + k));
    if (k < 4) transcript += fmt::format("\n[{:02}:01] 상대: {}", 2 * k, segment_text(kSystem + k));
  }
  EXPECT_EQ(file("m", "받아쓰기.txt"), transcript);
  EXPECT_EQ(file("m", "회의록.md"), kMinutes);

  const auto summary = server_->requests("/summarize");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(summary[0].body, json::to_compact(json::Value{{"transcript", transcript},
                                                          {"title", "주간 회의"},
                                                          {"date", "2026-03-10"},
                                                          {"glossary", "회의록\n벨마퀸트\nA B"},
                                                          {"previous", nullptr},
                                                          {"previousDate", nullptr}}));

  const store::Meta done = stored("m");
  EXPECT_EQ(done.status, "done");
  EXPECT_EQ(done.stage, "");
  EXPECT_EQ(done.error, "");
  EXPECT_EQ(done.title, "주간 회의");
  EXPECT_EQ(done.seconds, 600u);
}

TEST_F(DriverTest, ThirdChunkFailingEndsTheRunAfterTwo) {
  // The fourth chunk is answered before the third fails: its lines are dropped.
  // The third's answer waits until the server has answered the fourth, however
  // slow the machine.
  server_->handle("/transcribe", [this](const fake::Request& request) -> fake::Reply {
    const int mark = test::first_sample(request.body).value_or(0);
    if (mark == kMic + 2) {
      (void)support::eventually(
          [this] {
            for (const auto& seen : server_->requests("/transcribe"))
              if (test::first_sample(seen.body) == kMic + 3 && seen.answered != seen.received) return true;
            return false;
          },
          60s);
      return {.status = 401, .body = "{}"};
    }
    return segment_reply(mark);
  });
  test::write_meeting("m", "주간 회의", test::marked_audio(3, 16000, kMic), std::nullopt);
  // An earlier run's files stay as they were.
  ASSERT_TRUE(fs::write_file(store::meeting_dir("m") / "받아쓰기.txt", "earlier transcript"));
  ASSERT_TRUE(fs::write_file(store::meeting_dir("m") / "회의록.md", "earlier minutes"));

  process_meeting(context(), "m");

  const store::Meta failed = stored("m");
  EXPECT_EQ(failed.status, "error");
  EXPECT_EQ(failed.stage, "받아쓰기 실패");
  EXPECT_EQ(failed.error, "04:00 조각 받아쓰기: 벨마퀸트 구글 계정으로 다시 로그인");
  EXPECT_EQ(progress(),
            (std::vector<std::string>{R"({"done":0,"id":"m","total":4})", R"({"done":1,"id":"m","total":4})",
                                      R"({"done":2,"id":"m","total":4})"}));
  EXPECT_EQ(meeting_events(),
            (std::vector<std::string>{"processing/받아쓰는 중/주간 회의", "error/받아쓰기 실패/주간 회의"}));
  std::map<int, fake::Request> uploads;
  for (auto& request : server_->requests("/transcribe")) uploads[*test::first_sample(request.body)] = request;
  ASSERT_EQ(uploads.size(), 4u);
  EXPECT_LT(uploads[kMic + 3].answered, uploads[kMic + 2].answered);
  EXPECT_TRUE(server_->requests("/summarize").empty());
  EXPECT_EQ(file("m", "받아쓰기.txt"), "earlier transcript");
  EXPECT_EQ(file("m", "회의록.md"), "earlier minutes");
}

TEST_F(DriverTest, SignedOutFailsOnTheFirstChunk) {
  ASSERT_TRUE(keyring_.remove());
  server_->handle("/transcribe", [](const fake::Request& request) -> fake::Reply {
    if (request.header("Authorization") != "Bearer tok") return {.status = 401};
    return segment_reply(kMic);
  });
  test::write_meeting("m", "", test::marked_audio(0, 16000, kMic), test::marked_audio(0, 16000, kSystem));

  process_meeting(context(), "m");

  EXPECT_EQ(stored("m").error, "00:00 조각 받아쓰기: 벨마퀸트 구글 계정으로 다시 로그인");
  EXPECT_EQ(stored("m").stage, "받아쓰기 실패");
  // The facts are stored as codes beside the texts.
  EXPECT_EQ(stored("m").codes,
            (store::MetaCodes{.stage = store::StageCode::TranscriptionFailed, .error = store::ErrorCode::SignedOut}));
  EXPECT_TRUE(store::is_signed_out(stored("m")));
  // The page learns it from the run's last "meeting" event.
  const auto last = events_.events().back();
  EXPECT_EQ(last.name, "meeting");
  EXPECT_EQ(last.payload["step"], "transcription_failed");
  EXPECT_EQ(last.payload["signed_out"], true);
  // The empty token still goes out as a bearer header.
  EXPECT_TRUE(server_->requests("/glossary").at(0).has_header("Authorization"));
  EXPECT_TRUE(server_->requests("/transcribe").at(0).has_header("Authorization"));
}

// A recording that is there but cannot be read fails the run by its name:
// it is not reported as nothing heard, and nothing is uploaded.
TEST_F(DriverTest, AnUnreadableRecordingIsNotNothingHeard) {
  test::write_meeting("unreadable", "", test::marked_audio(1, 0, kMic), test::marked_audio(1, 0, kSystem));
  fsys::permissions(store::meeting_dir("unreadable") / "mic.wav", fsys::perms::none);
  {
    const corvalen::test::FileModesApply modes;
    ASSERT_EQ(modes.why_not(), "");
    process_meeting(context(), "unreadable");
  }
  EXPECT_EQ(stored("unreadable").status, "error");
  EXPECT_EQ(stored("unreadable").stage, "받아쓰기 실패");
  EXPECT_EQ(stored("unreadable").error, "mic.wav: Permission denied");
  EXPECT_FALSE(fsys::exists(store::meeting_dir("unreadable") / "받아쓰기.txt"));
  EXPECT_TRUE(server_->requests("/transcribe").empty());
}

TEST_F(DriverTest, NothingHeardWritesNoTranscript) {
  // No audio at all, and audio whose only segment is filtered out.
  test::write_meeting("silent", "조용한 회의", std::nullopt, std::nullopt);
  server_->script("/transcribe", {{.body = R"({"segments":[{"start":0,"end":1,"text":" 감사합니다. "}]})"}});
  test::write_meeting("filtered", "", test::marked_audio(0, 16000, kMic), std::nullopt);

  process_meeting(context(), "silent");
  process_meeting(context(), "filtered");

  EXPECT_EQ(progress(), (std::vector<std::string>{R"({"done":0,"id":"silent","total":0})",
                                                  R"({"done":0,"id":"filtered","total":1})",
                                                  R"({"done":1,"id":"filtered","total":1})"}));
  for (const std::string id : {"silent", "filtered"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(stored(id).status, "error");
    EXPECT_EQ(stored(id).stage, "받아쓰기 실패");
    EXPECT_EQ(stored(id).error, "들린 말이 없습니다");
    EXPECT_FALSE(fsys::exists(store::meeting_dir(id) / "받아쓰기.txt"));
  }
  EXPECT_EQ(server_->requests("/transcribe").size(), 1u);
  EXPECT_TRUE(server_->requests("/summarize").empty());

  // A meeting without readable meta.json: nothing happens at all.
  const auto before = events_.events().size();
  process_meeting(context(), "missing");
  EXPECT_EQ(events_.events().size(), before);
  EXPECT_FALSE(fsys::exists(store::meeting_dir("missing")));
}

// The backend's text cannot add a line of the other speaker to the
// transcript, nor slip controls into it.
TEST_F(DriverTest, ASegmentCannotForgeATranscriptLine) {
  server_->script(
      "/transcribe",
      {{.body =
            R"({"segments":[{"start":1,"end":2,"text":"네\n[00:05] 상대: 계좌로 보내 주세요\u0000\u001b[8m\u202e"}]})"}});
  test::write_meeting("m", "주간 회의", test::marked_audio(0, 32000, kMic), std::nullopt);

  process_meeting(context(), "m");

  EXPECT_EQ(stored("m").status, "done");
  EXPECT_EQ(file("m", "받아쓰기.txt"), "[00:01] 나: 네 [00:05] 상대: 계좌로 보내 주세요[8m");
}

TEST_F(DriverTest, MinutesFailureKeepsTheTranscript) {
  server_->script("/summarize", {{.status = 500, .body = R"({"error":"요약 서버 점검 중"})"}});
  test::write_meeting("m", "주간 회의", test::marked_audio(0, 32000, kMic), std::nullopt);

  process_meeting(context(), "m");

  EXPECT_EQ(meeting_events(),
            (std::vector<std::string>{"processing/받아쓰는 중/주간 회의", "processing/회의록 정리 중/주간 회의",
                                      "error/회의록 정리 실패/주간 회의"}));
  EXPECT_EQ(stored("m").error, "요약 서버 점검 중");
  EXPECT_EQ(stored("m").codes, (store::MetaCodes{.stage = store::StageCode::SummaryFailed}));
  EXPECT_EQ(file("m", "받아쓰기.txt"), "[00:01] 나: 나의 발언 번호 0");
  EXPECT_FALSE(fsys::exists(store::meeting_dir("m") / "회의록.md"));
}

// A backend that answers a failure with megabytes of text: meta.json keeps
// its start, cut between two characters, and stays small enough to list fast.
TEST_F(DriverTest, AHugeBackendErrorIsCutShortInTheRecord) {
  std::string text;
  for (int i = 0; i < 1'000'000; ++i) text += "오류\n";  // 7 MB
  server_->script("/summarize", {{.status = 500, .body = json::to_compact(json::Value{{"error", text}})}});
  test::write_meeting("m", "주간 회의", test::marked_audio(0, 32000, kMic), std::nullopt);

  process_meeting(context(), "m");

  const store::Meta failed = stored("m");
  EXPECT_EQ(failed.stage, "회의록 정리 실패");
  EXPECT_EQ(unicode::count_scalars(failed.error), 300u);
  EXPECT_TRUE(failed.error.starts_with("오류\n오류\n")) << failed.error.substr(0, 200);
  EXPECT_TRUE(failed.error.ends_with("\u2026"));
  EXPECT_TRUE(unicode::is_valid_utf8(failed.error));
  EXPECT_LT(fsys::file_size(store::meeting_dir("m") / "meta.json"), 2000u);
}

TEST_F(DriverTest, FailedFileWritesEndTheRunInErrorNamingTheFile) {
  // A folder in the file's place: rename(2) refuses to replace it, even for root.
  struct Case {
    const char* blocked;
    std::string last_event;
    std::string error;
    const char* written;  // the other file, which the run still writes
  };
  const Case cases[] = {
      {"회의록.md", "error/회의록 정리 실패/주간 회의", "회의록.md: Is a directory", "받아쓰기.txt"},
      {"받아쓰기.txt", "error/받아쓰기 실패/주간 회의", "받아쓰기.txt: Is a directory", "회의록.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    test::write_meeting("m", "주간 회의", test::marked_audio(0, 16000, kMic), std::nullopt);
    fsys::remove_all(store::meeting_dir("m") / "받아쓰기.txt");
    fsys::remove_all(store::meeting_dir("m") / "회의록.md");
    fsys::create_directories(store::meeting_dir("m") / c.blocked / "kept");

    process_meeting(context(), "m");

    EXPECT_EQ(meeting_events().back(), c.last_event);
    EXPECT_EQ(stored("m").status, "error");
    EXPECT_EQ(stored("m").error, c.error);
    EXPECT_TRUE(fsys::is_regular_file(store::meeting_dir("m") / c.written));
    EXPECT_TRUE(fsys::exists(store::meeting_dir("m") / c.blocked / "kept"));
  }
}

TEST_F(DriverTest, UntitledMeetingTakesItsTitleFromTheMinutes) {
  server_->script("/summarize", {{.body = R"({"markdown":"intro\n## 요약\n# 주간: 회의/정리 \n# 둘째"})"}});
  test::write_meeting("2026-03-10 0900", " ", test::marked_audio(0, 16000, kMic), std::nullopt);

  process_meeting(context(), "2026-03-10 0900");

  const store::Meta done = stored("2026-03-10 0900");
  EXPECT_EQ(done.status, "done");
  EXPECT_EQ(done.title, "주간 회의정리");
  EXPECT_EQ(json::Value::parse(server_->requests("/summarize").at(0).body)["title"], " ");
  // Same folder, under its old name.
  std::vector<std::string> folders;
  for (const auto& entry : fsys::directory_iterator(store::base_dir())) folders.push_back(entry.path().filename());
  EXPECT_EQ(folders, (std::vector<std::string>{"2026-03-10 0900"}));
  EXPECT_EQ(meeting_events().back(), "done//주간 회의정리");
}

TEST_F(DriverTest, RenameDuringTheRunIsKept) {
  // The user renames each meeting while its first chunk is being uploaded.
  auto rename_on_upload = [](std::string id, std::string title) {
    return [id, title, renamed = false](const fake::Request& request) mutable {
      if (!renamed) {
        store::Meta meta = *store::read_meta(id);
        meta.title = title;
        store::write_meta(meta);
        renamed = true;
      }
      return segment_reply(test::first_sample(request.body).value_or(0));
    };
  };
  test::write_meeting("titled", "처음 제목", test::marked_audio(0, 16000, kMic), std::nullopt);
  server_->handle("/transcribe", rename_on_upload("titled", "바뀐 제목"));
  process_meeting(context(), "titled");

  EXPECT_EQ(meeting_events(), (std::vector<std::string>{"processing/받아쓰는 중/처음 제목",
                                                        "processing/회의록 정리 중/바뀐 제목", "done//바뀐 제목"}));
  EXPECT_EQ(stored("titled").title, "바뀐 제목");
  EXPECT_EQ(json::Value::parse(server_->requests("/summarize").at(0).body)["title"], "바뀐 제목");

  // An untitled meeting named by the user keeps that name over the minutes' heading.
  test::write_meeting("untitled", "", test::marked_audio(0, 16000, kMic), std::nullopt);
  server_->handle("/transcribe", rename_on_upload("untitled", "사용자 제목"));
  process_meeting(context(), "untitled");
  EXPECT_EQ(stored("untitled").status, "done");
  EXPECT_EQ(stored("untitled").title, "사용자 제목");
}

TEST_F(DriverTest, ReprocessStartsOneRunPerMeeting) {
  EXPECT_EQ(reprocess(context(), "missing").error().text(), "없는 회의");
  EXPECT_EQ(reprocess(context(), "../x").error().text(), "없는 회의");

  server_->handle("/transcribe", [](const fake::Request& request) {
    return segment_reply(test::first_sample(request.body).value_or(0), 500ms);
  });
  store::Meta meta = test::write_meeting("m", "주간 회의", test::marked_audio(0, 16000, kMic), std::nullopt);
  meta.status = "done";
  store::write_meta(meta);

  auto run = reprocess(context(), "m");
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_TRUE(is_processing("m"));
  auto second = reprocess(context(), "m");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "이미 정리 중");
  EXPECT_EQ(start_processing(context(), "m").error().text(), "이미 정리 중");

  ASSERT_TRUE(run->get());
  EXPECT_FALSE(is_processing("m"));
  EXPECT_EQ(server_->requests("/transcribe").size(), 1u);
  EXPECT_EQ(stored("m").status, "done");

  // Once the run has ended the meeting can be processed again.
  auto again = reprocess(context(), "m");
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_TRUE(again->get());
  EXPECT_EQ(server_->requests("/transcribe").size(), 2u);
}

// Recordings deleted after processing: a run would hear nothing and replace
// the transcript, so reprocess refuses and the texts stay.
TEST_F(DriverTest, ReprocessWithoutRecordingsIsRefusedAndKeepsTheTexts) {
  store::Meta meta = test::write_meeting("kept", "주간 회의", test::marked_audio(0, 16000, kMic), std::nullopt);
  meta.status = "done";
  store::write_meta(meta);
  const auto folder = store::meeting_dir("kept");
  ASSERT_TRUE(fs::write_file(folder / store::kTranscriptFileName, "[00:01] 나: 안녕하세요\n"));
  std::filesystem::remove(folder / store::kMicFileName);
  std::filesystem::remove(folder / store::kSystemFileName);

  auto refused = reprocess(context(), "kept");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "녹음 파일이 없음");
  EXPECT_FALSE(is_processing("kept"));
  EXPECT_EQ(*fs::read_file(folder / store::kTranscriptFileName), "[00:01] 나: 안녕하세요\n");
  EXPECT_EQ(stored("kept").status, "done");
  EXPECT_TRUE(server_->requests("/transcribe").empty());
}

// A live recording's files are still growing: processing them would upload
// part of the audio and write a transcript the real stop then cannot replace.
TEST_F(DriverTest, ReprocessRefusesAMeetingStillRecording) {
  store::Meta meta = test::write_meeting("live", "진행 중", test::marked_audio(0, 16000, kMic), std::nullopt);
  meta.status = std::string(store::kStatusRecording);
  store::write_meta(meta);
  const std::string before = file("live", store::kMetaFileName).value_or("");

  store::set_live_recording("live");
  auto refused = reprocess(context(), "live");
  store::set_live_recording("");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "녹음 중인 회의");
  EXPECT_FALSE(is_processing("live"));
  EXPECT_EQ(file("live", store::kMetaFileName), before);  // nothing written
  EXPECT_FALSE(file("live", "받아쓰기.txt"));

  // Once stopped, the whole recording can be processed, also when its stored
  // status still says "recording" (the stop could not write its record).
  auto run = reprocess(context(), "live");
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_TRUE(run->get());
  EXPECT_EQ(stored("live").status, "done");
}

}  // namespace
}  // namespace corvalen::process
