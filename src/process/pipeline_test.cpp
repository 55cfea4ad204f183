/*
 * Tests run_pipeline against a fake backend: NotedHooks records each hook call as text and can
 * answer Stop at start or at the transcript. PipelineTest scripts the /glossary, /transcribe and
 * /summarize replies and writes meeting "m" with one marked audio recording. Its run() drives the
 * pipeline once and checks which step failed. The tests then compare the recorded call sequence
 * and the requests the fake server saw.
 */
#include "process/pipeline.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "fake_backend/fake_backend.h"
#include "store/meta.h"
#include "support/process_fixtures.h"
#include "support/temp_home.h"

namespace corvalen::process {
namespace {

// Hooks that note each call and stop where told.
class NotedHooks final : public PipelineHooks {
 public:
  enum class StopAt { Nowhere, Start, Transcript };
  explicit NotedHooks(StopAt stop_at) : stop_at_(stop_at) {}

  // Records how many shared terms arrived and adds one term, so the test can see that the returned
  // list, not the shared one, reaches /summarize.
  std::vector<std::string> terms(std::vector<std::string> shared) override {
    calls.push_back(fmt::format("terms {}", shared.size()));
    shared.push_back("추가 용어");
    return shared;
  }
  // Stops only when told to stop at Start; AStopEndsTheRunThere then expects no /transcribe
  // request at all.
  Next start() override {
    calls.push_back("start");
    return stop_at_ == StopAt::Start ? Next::Stop : Next::Continue;
  }
  void chunks_done(std::size_t done, std::size_t total) override {
    calls.push_back(fmt::format("chunks {}/{}", done, total));
  }
  // Records the line count and the rendered text, e.g. "transcript 1 [00:01] 나: 안녕하세요" for one
  // segment starting at 1.0 s.
  Next transcript(const std::vector<TranscriptLine>& lines, const std::string& text) override {
    calls.push_back(fmt::format("transcript {} {}", lines.size(), text));
    return stop_at_ == StopAt::Transcript ? Next::Stop : Next::Continue;
  }
  // The title and date given here are what /summarize receives; no previous meeting is passed.
  MinutesRequest minutes_request() override {
    calls.push_back("request");
    return {.title = "제목", .date = "2026-03-10", .previous = std::nullopt};
  }
  void minutes(std::string text) override { calls.push_back("minutes " + text); }

  std::vector<std::string> calls;

 private:
  StopAt stop_at_;
};

class PipelineTest : public test::FakeBackendTest {
 protected:
  void SetUp() override {
    FakeBackendTest::SetUp();
    server_->script("/glossary", {{.body = "공유 용어", .content_type = "text/plain"}});
    server_->script("/summarize", {{.body = json::to_compact(json::Value{{"markdown", "# 회의록"}})}});
    server_->script("/transcribe", {{.body = R"({"segments":[{"start":1.0,"end":2.0,"text":"안녕하세요"}]})"}});
    // One recording of 16000 samples whose first sample is 1000; the expected "chunks 0/1" shows
    // it makes a single chunk.
    test::write_meeting("m", "", test::marked_audio(0, 16000, 1000), std::nullopt);
  }

  std::vector<std::string> run(NotedHooks::StopAt stop_at, std::optional<PipelineStep> failed_step = std::nullopt) {
    NotedHooks hooks(stop_at);
    const auto ran = run_pipeline(runtime_, server_->url(), "tok", store::meeting_dir("m"), hooks);
    // Success maps to nullopt and failure to its step, so an unexpected success is caught as well
    // as a wrong step.
    EXPECT_EQ(ran ? std::nullopt : std::optional(ran.error().step), failed_step);
    return hooks.calls;
  }

  platform::TempHome home_;
  runtime::Runtime runtime_;
};

// The hooks are called in the pipeline's order, and the term list they give
// is what the uploads and the minutes request use.
TEST_F(PipelineTest, HooksAreCalledInOrderAndTheirTermsAreUsed) {
  // Chunk progress is reported before the upload (0/1) and after it (1/1); "terms 1" is the single
  // shared term from /glossary.
  EXPECT_EQ(run(NotedHooks::StopAt::Nowhere),
            (std::vector<std::string>{"terms 1", "start", "chunks 0/1", "chunks 1/1",
                                      "transcript 1 [00:01] 나: 안녕하세요", "request", "minutes # 회의록"}));
  ASSERT_EQ(server_->requests("/summarize").size(), 1u);
  const json::Value sent = json::parse_strict(server_->requests("/summarize")[0].body).value();
  // The shared term and the hook's added term are joined by a line feed.
  EXPECT_EQ(sent["glossary"], "공유 용어\n추가 용어");
  EXPECT_EQ(sent["title"], "제목");
}

// A Stop ends the run where it is said, with success and nothing sent after it.
TEST_F(PipelineTest, AStopEndsTheRunThere) {
  EXPECT_EQ(run(NotedHooks::StopAt::Start), (std::vector<std::string>{"terms 1", "start"}));
  EXPECT_EQ(server_->requests("/transcribe").size(), 0u);
  // The second run stops after the transcript hook, so no minutes request is sent.
  EXPECT_EQ(run(NotedHooks::StopAt::Transcript).back(), "transcript 1 [00:01] 나: 안녕하세요");
  EXPECT_EQ(server_->requests("/summarize").size(), 0u);
}

// A failed upload or minutes request names its step; no hook runs after it.
TEST_F(PipelineTest, AFailureNamesItsStep) {
  // A 401 ends the upload at once without retries, so the run fails at Transcribe after "chunks
  // 0/1" and before "chunks 1/1".
  server_->script("/transcribe", {{.status = 401}});
  EXPECT_EQ(run(NotedHooks::StopAt::Nowhere, PipelineStep::Transcribe),
            (std::vector<std::string>{"terms 1", "start", "chunks 0/1"}));
  server_->script("/transcribe", {{.body = R"({"segments":[{"start":1.0,"end":2.0,"text":"안녕하세요"}]})"}});
  // The 500 carries an error member; the run fails at Summarize, and the minutes hook never runs
  // after "request".
  server_->script("/summarize", {{.status = 500, .body = R"({"error":"점검 중"})"}});
  EXPECT_EQ(run(NotedHooks::StopAt::Nowhere, PipelineStep::Summarize).back(), "request");
}

}  // namespace
}  // namespace corvalen::process
