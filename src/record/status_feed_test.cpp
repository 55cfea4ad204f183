#include "record/status_feed.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"

namespace corvalen::record {
namespace {

using namespace std::chrono_literals;

TEST(MeterFill, MatchesThePagesMeters) {
  // The same table as the page's `level` (tests/ui/format.test.mjs).
  const std::vector<std::pair<float, int>> cases = {
      {0.0f, 0}, {0.01f, 14}, {0.25f, 70}, {0.5f, 99}, {0.5051f, 99}, {0.5052f, 100}, {1.0f, 100}, {1.7f, 100},
  };
  for (const auto& [peak, fill] : cases) EXPECT_EQ(meter_fill(peak), fill) << peak;
}

// Collects the feed's events and counts its readings, handing out a script of
// statuses, one per reading (the last one again once the script is through).
class ScriptedRecording : public EventSink {
 public:
  explicit ScriptedRecording(std::vector<RecordingStatus> script) : script_(std::move(script)) {}

  RecordingStatus read() {
    std::lock_guard lock(mutex_);
    const RecordingStatus status = script_[std::min(reads_, script_.size() - 1)];
    ++reads_;
    changed_.notify_all();
    return status;
  }
  void emit(const std::string& name, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(name + " " + json::to_compact(payload));
  }
  void wait_for_reads(std::size_t count) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return reads_ >= count; })) << reads_ << " readings";
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordingStatus> script_;
  std::size_t reads_ = 0;
  std::vector<std::string> events_;
};

RecordingStatus at(std::uint64_t seconds, float mic, float sys = 0.0f) {
  return {.recording = true, .seconds = seconds, .mic = mic, .sys = sys, .mic_ok = true, .sys_ok = true};
}

std::string event(const RecordingStatus& status) { return "status " + json::to_compact(to_json(status)); }

TEST(StatusFeed, SendsTheFirstReadingThenOnlyWhatTheBarWouldShowDifferently) {
  RecordingStatus silent = at(3, 0.0f);
  silent.mic_silent = true;
  const std::vector<RecordingStatus> script = {
      at(1, 0.25f),            // first: always sent
      at(1, 0.2501f),          // the same fill (70 %)
      at(1, 0.26f),            // the mic's fill moves to 71 %
      at(1, 0.26f, 0.00001f),  // the system meter's fill stays at 0 %
      at(2, 0.26f),            // a new second
      silent,                  // a flag
      RecordingStatus{},       // no recording: nothing to show
  };
  ScriptedRecording recording(script);
  StatusFeed feed([&recording] { return recording.read(); }, recording, 1ms);
  feed.start();
  recording.wait_for_reads(script.size() + 2);
  feed.stop();
  EXPECT_EQ(recording.events(),
            (std::vector<std::string>{event(script[0]), event(script[2]), event(script[4]), event(script[5])}));
}

TEST(StatusFeed, SendsNothingAfterStopAndStartsAfreshWithItsFirstReading) {
  ScriptedRecording recording({at(4, 0.1f)});
  StatusFeed feed([&recording] { return recording.read(); }, recording, 1ms);
  feed.start();
  feed.start();  // running already: no second thread
  recording.wait_for_reads(5);
  feed.stop();
  const auto stopped = recording.events();
  EXPECT_EQ(stopped, std::vector<std::string>{event(at(4, 0.1f))});
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(recording.events(), stopped);

  // A new recording's bar gets its first reading even when it looks the same.
  feed.start();
  recording.wait_for_reads(10);
  feed.stop();
  EXPECT_EQ(recording.events().size(), 2u);
}

}  // namespace
}  // namespace corvalen::record
