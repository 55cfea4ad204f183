/*
 * Tests WatchKeeper in two ways: against a test audio server that is restarted, and against a
 * scripted start function that fails a set number of times before it succeeds. Heard gathers the
 * stream reports and log lines into one list, in the order they arrive from the library's thread
 * or the runtime's workers. The tests check that a restart reports the stream's end before the
 * loss, that retries back off and are logged once, and that a destroyed keeper tries nothing more.
 */
#include "awareness/watch_keeper.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/test_pulse.h"

namespace corvalen::awareness {
namespace {

using namespace std::chrono_literals;
using record::testing::Child;
using record::testing::PulseServer;
using support::eventually;

// The longest each eventually() waits, passed wherever a real server or a retry has to act first.
constexpr std::chrono::seconds kPatience{30};
// Retries wait 40, 80 and 160 ms, then stay at 160 ms: min(160 * 2, 160) is 160.
constexpr KeeperTimings kQuick{.first_retry = 40ms, .longest_retry = 160ms};

// What the keeper said and reported, each as one line.
class Heard {
 public:
  // A start shows as "+application" and an end as "-id", because the restart test cannot know the
  // stream's id in advance. The lambdas capture this, so a Heard must outlive the keeper that is
  // given them.
  platform::CaptureCallback reports() {
    return [this](const platform::CaptureStream& stream, bool started) {
      add(started ? "+" + stream.application : "-" + std::to_string(stream.id));
    };
  }
  std::function<void(const std::string&)> log() {
    return [this](const std::string& line) { add("log " + line); };
  }
  // Returns a copy taken under the lock, so a test can index it while callbacks keep appending.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Starts parecord recording from the device "mic", with the application as its client name, so the
// watch reports it under that name.
Child call(const PulseServer& server, const std::string& application) {
  return Child({"parecord", "--server=" + server.server(), "--client-name=" + application, "-d", "mic",
                (server.dir() / (application + ".wav")).string()},
               record::testing::current_environment());
}

TEST(WatchKeeper, AServerThatRestartsIsWatchedAgainAndItsStreamsEndWithIt) {
  PulseServer server(record::testing::kStandardDevices);
  // The start function gets only callbacks and no server, so it is pointed at the test server
  // through the standard PULSE_SERVER variable.
  record::testing::ScopedEnv at("PULSE_SERVER", server.server());
  runtime::Runtime runtime;
  Heard heard;
  WatchKeeper keeper(runtime, platform::watch_pulse_captures, heard.reports(), heard.log(), kQuick);
  ASSERT_TRUE(keeper.watching());

  Child before = call(server, "Before");
  // The single line is "+Before".
  ASSERT_TRUE(eventually([&] { return heard.lines().size() == 1; }, kPatience));
  server.restart();
  // The stream went with the server: its end, then the loss.
  ASSERT_TRUE(eventually([&] { return heard.lines().size() >= 3; }, kPatience)) << heard.lines().size();
  EXPECT_TRUE(heard.lines()[1].starts_with("-")) << heard.lines()[1];
  EXPECT_EQ(heard.lines()[2], "log 회의 알림 꺼짐: 오디오 서버와의 연결이 끊어짐");

  // watching() takes the keeper's mutex, and attempt holds that mutex until it has logged the
  // recovery. So the recovery line always comes before "+After".
  ASSERT_TRUE(eventually([&] { return keeper.watching(); }, kPatience));
  Child after = call(server, "After");
  // The five lines are +Before, its end, the outage, the recovery and +After.
  ASSERT_TRUE(eventually([&] { return heard.lines().size() == 5; }, kPatience)) << heard.lines().size();
  EXPECT_EQ(heard.lines()[3], "log 회의 알림 다시 켜짐");
  EXPECT_EQ(heard.lines()[4], "+After");
}

// A watch that never breaks, standing in for the server's.
class StandingWatch final : public platform::CaptureWatch {
 public:
  bool broken() const override { return false; }
};

// Starts that fail `failures` times, then succeed; each start's time.
class FlakyStarts {
 public:
  // Records the time of every start. Calls 1 to `failures` fail; every later call returns a
  // StandingWatch and ignores the callbacks.
  explicit FlakyStarts(int failures) : failures_(failures) {}
  StartWatch start() {
    return
        [this](platform::CaptureCallback, platform::LostCallback) -> Result<std::unique_ptr<platform::CaptureWatch>> {
          std::lock_guard lock(mutex_);
          times_.push_back(std::chrono::steady_clock::now());
          if (static_cast<int>(times_.size()) <= failures_) return fail("Connection refused");
          return std::make_unique<StandingWatch>();
        };
  }
  std::vector<std::chrono::steady_clock::time_point> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  const int failures_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// With four failures, the constructor's try fails and the retries follow after 40, 80, 160 and 160
// ms. The fifth start succeeds.
TEST(WatchKeeper, NoServerAtTheStartIsTriedAgainWithGrowingPausesAndLoggedOnce) {
  runtime::Runtime runtime;
  Heard heard;
  FlakyStarts starts(4);
  WatchKeeper keeper(runtime, starts.start(), heard.reports(), heard.log(), kQuick);
  // The constructor's first try runs before it returns, so the keeper is not watching yet.
  EXPECT_FALSE(keeper.watching());
  ASSERT_TRUE(eventually([&] { return keeper.watching(); }, kPatience));

  EXPECT_EQ(heard.lines(),
            (std::vector<std::string>{"log 회의 알림 꺼짐: Connection refused", "log 회의 알림 다시 켜짐"}));
  // Pauses of 40, 80, 160 and (at most) 160 ms: never shorter.
  const auto times = starts.times();
  ASSERT_EQ(times.size(), 5u);
  const std::chrono::milliseconds least[] = {40ms, 80ms, 160ms, 160ms};
  // Only lower bounds are checked, since a timer may fire late but never early.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_GE(times[i + 1] - times[i], least[i]) << "pause " << i;
}

TEST(WatchKeeper, NothingIsTriedOnceTheKeeperIsGone) {
  runtime::Runtime runtime;
  Heard heard;
  // With 1000 failures the start never succeeds here, so a retry is always queued when the keeper
  // goes.
  FlakyStarts starts(1000);
  {
    WatchKeeper keeper(runtime, starts.start(), heard.reports(), heard.log(), kQuick);
    ASSERT_TRUE(eventually([&] { return starts.times().size() >= 2; }, kPatience));
  }
  const auto tried = starts.times().size();
  // A retry still queued runs within this time, but its weak pointer finds no state and it does
  // nothing.
  std::this_thread::sleep_for(400ms);  // over two of the longest pauses
  EXPECT_EQ(starts.times().size(), tried);
}

}  // namespace
}  // namespace corvalen::awareness
