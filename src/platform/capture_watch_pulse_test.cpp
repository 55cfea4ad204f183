// The capture watch against a real PulseAudio server of the test's own:
// "calls" are parecord processes capturing its microphone or a monitor.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_input.h"
#include "platform/capture_watch.h"
#include "support/eventually.h"
#include "support/test_pulse.h"

namespace corvalen::platform {
namespace {

using record::testing::Child;
using record::testing::PulseServer;
using support::eventually;
using namespace std::chrono_literals;

// Upper bound for each eventually() wait on the server or a child process.
constexpr std::chrono::seconds kPatience{30};

// What the watch reported, as "+{application}{flags}" and "-" lines.
class Reports {
 public:
  // The callback runs on the library's thread, so both vectors are guarded by mutex_ against the
  // test thread's reads.
  CaptureCallback callback() {
    return [this](const CaptureStream& stream, bool started) {
      std::lock_guard lock(mutex_);
      if (started) {
        // Only starts go into ids_, in order, so id(1) is the second stream reported.
        ids_.push_back(stream.id);
        lines_.push_back("+" + stream.application + (stream.monitor ? " monitor" : "") + (stream.ours ? " ours" : ""));
      } else {
        // An end carries only the id, so its line shows that id.
        lines_.push_back("-" + std::to_string(stream.id));
      }
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // `started` indexes the starts; at() throws if that start has not been reported yet.
  std::uint32_t id(std::size_t started) const {
    std::lock_guard lock(mutex_);
    return ids_.at(started);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::uint32_t> ids_;
};

// Starts parecord on the test server with `application` as its client name, recording `source`
// into a file in the server's folder.
Child call(const PulseServer& server, const std::string& application, const std::string& source) {
  const auto file = server.dir() / (application + ".wav");
  return Child({"parecord", "--server=" + server.server(), "--client-name=" + application, "-d", source, file.string()},
               record::testing::current_environment());
}

TEST(PulseCaptureWatch, ReportsOtherApplicationsCapturesWithTheirSourceKindAndTheirEnd) {
  PulseServer server(record::testing::kStandardDevices);
  // A call already running when the watch starts is reported too.
  Child early = call(server, "EarlyCall", "mic");
  // Waits until the server lists a capture, so EarlyCall is already present and must come from the
  // watch's initial listing.
  ASSERT_TRUE(eventually([&] { return server.pactl("list short source-outputs | grep -q .") == 0; }, kPatience));
  Reports reports;
  auto watch = watch_pulse_captures(reports.callback());
  ASSERT_TRUE(watch) << watch.error().text();
  ASSERT_TRUE(eventually([&] { return reports.lines().size() == 1; }, kPatience)) << reports.lines().size();
  EXPECT_EQ(reports.lines()[0], "+EarlyCall");

  Child video = call(server, "VideoCall", "mic");
  ASSERT_TRUE(eventually([&] { return reports.lines().size() == 2; }, kPatience));
  EXPECT_EQ(reports.lines()[1], "+VideoCall");
  // Recording the speaker's monitor must carry the monitor flag.
  Child screencast = call(server, "Screencast", "spk.monitor");
  ASSERT_TRUE(eventually([&] { return reports.lines().size() == 3; }, kPatience));
  EXPECT_EQ(reports.lines()[2], "+Screencast monitor");

  // Our own capture, through the app's audio code.
  auto device = make_pulse_audio_host()->default_input_device();
  ASSERT_TRUE(device && *device);
  auto config = (*device)->config();
  ASSERT_TRUE(config);
  // No-op sample and error callbacks: only the stream's presence on the server matters here.
  auto stream = (*device)->open_input(
      *config, [](const SampleSlice&) {}, [](const std::string&) {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(eventually([&] { return reports.lines().size() == 4; }, kPatience));
  // The app's own stream is reported, with the ours flag set.
  EXPECT_EQ(reports.lines()[3], "+Corvalen ours");

  video.stop();
  ASSERT_TRUE(eventually([&] { return reports.lines().size() == 5; }, kPatience));
  // Stopping VideoCall, the second start, must report the end of its id.
  EXPECT_EQ(reports.lines()[4], "-" + std::to_string(reports.id(1)));
  EXPECT_FALSE((*watch)->broken());

  // Once destroyed, nothing more arrives.
  watch->reset();
  early.stop();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reports.lines().size(), 5u);
}

TEST(PulseCaptureWatch, ServerGoneEndsItsStreamsThenBreaksTheWatchAndNoServerFails) {
  Reports reports;
  {
    PulseServer server(record::testing::kStandardDevices);
    std::atomic<int> lost = 0;
    // `reports` lives outside this scope, so its callback stays valid after the server and the
    // watch go.
    auto watch = watch_pulse_captures(reports.callback(), [&] { ++lost; });
    ASSERT_TRUE(watch) << watch.error().text();
    Child running = call(server, "Call", "mic");
    ASSERT_TRUE(eventually([&] { return reports.lines().size() == 1; }, kPatience));
    // Restarting drops the watch's connection, so the running call ends and the loss follows.
    server.restart();
    ASSERT_TRUE(eventually([&] { return lost == 1; }, kPatience));
    EXPECT_TRUE((*watch)->broken());
    // The stream's end is reported before the watch counts as lost.
    EXPECT_EQ(reports.lines(), (std::vector<std::string>{"+Call", "-" + std::to_string(reports.id(0))}));
    std::this_thread::sleep_for(200ms);
    // The loss is reported once, even if the state changes again.
    EXPECT_EQ(lost, 1);
  }
  // Points PULSE_SERVER at a socket path with no server behind it, so connecting fails with the
  // library's text.
  record::testing::ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/corvalen-no-server");
  auto none = watch_pulse_captures(reports.callback());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Connection refused");
}

}  // namespace
}  // namespace corvalen::platform
