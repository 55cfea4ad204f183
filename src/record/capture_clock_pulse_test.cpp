// Both tracks on one clock, against a real audio server of each test's own:
// after a suspended speaker sink, a switch of the default output and a
// microphone that appears late, a marker played into both sources at one
// moment lands at the same place in both files, and the files end together.
// Runs on PulseAudio and on PipeWire's PulseAudio server where one can be
// started here.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/audio_input.h"
#include "record/capture.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/test_pipewire.h"
#include "support/test_pulse.h"
#include "support/wav_files.h"

namespace corvalen::record {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using support::eventually;
using testing::read_with_sndfile;

constexpr std::chrono::seconds kPatience{30};
// 50 ms at 16 kHz: how far apart the tracks may be.
constexpr long kTolerance = 800;

// The first sample louder than a marker's edge at or after `from`; -1 when none.
long onset(const std::vector<std::int16_t>& samples, std::size_t from) {
  for (std::size_t i = from; i < samples.size(); ++i)
    if (std::abs(samples[i]) > 8000) return static_cast<long>(i);
  return -1;
}

enum class Server { Pulse, PipeWire };

// One audio server of the test's own with the standard devices: null sink
// "spk" as the speakers, a source "mic" hearing null sink "micsink".
class AnyServer {
 public:
  explicit AnyServer(Server kind) {
    if (kind == Server::Pulse)
      pulse_.emplace(testing::kStandardDevices);
    else
      pipewire_.emplace(testing::kStandardDevices);
  }
  int pactl(const std::string& args) const { return pulse_ ? pulse_->pactl(args) : pipewire_->pactl(args); }
  // Plays `file` into two sinks at once, with the server's address for both.
  int play_into_both(const stdfs::path& file, const std::string& first, const std::string& second) const {
    const std::string server = pulse_ ? pulse_->server() : pipewire_->server();
    return testing::shell(
        fmt::format("gst-launch-1.0 -q filesrc location='{}' ! wavparse ! tee name=split "
                    "split. ! queue ! pulsesink server='{}' device={} split. ! queue ! pulsesink server='{}' device={}",
                    file.string(), server, first, server, second));
  }

 private:
  std::optional<testing::PulseServer> pulse_;
  std::optional<testing::PipeWireServer> pipewire_;
};

class ClockCapture : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    if (GetParam() == Server::PipeWire && !testing::PipeWireServer::available())
      GTEST_SKIP() << "PipeWire is not installed";
    marker_ = home_.root() / "marker.wav";
    ASSERT_EQ(testing::shell("sox -n -r 48000 -c 1 -b 16 '" + marker_.string() + "' synth 0.15 sine 1000 vol 0.9"), 0);
  }

  stdfs::path folder() const { return home_.home() / "meeting"; }

  // The test's own microphone is a remapped monitor. PulseAudio remaps in
  // place; PipeWire remaps through a loopback that holds none to two of its
  // 21 ms quanta, as it happened to start, for the whole test. That much of
  // the distance between the tracks is the rig's.
  long rig_slack() const { return GetParam() == Server::PipeWire ? 2 * 1024 * 16000 / 48000 : 0; }

  static bool grown(const CaptureStats& stats, AudioSource source, std::uint64_t samples) {
    const std::uint64_t from = stats.samples_written[index(source)].load();
    return eventually([&] { return stats.samples_written[index(source)].load() >= from + samples; }, kPatience);
  }

  // Until both tracks have run past their first 2 s window, which sets each
  // stream's latency, and the 10 ms steps after it: PipeWire's first block of
  // 200 ms can put a track up to about 90 ms ahead until then.
  static void settled(const CaptureStats& stats) {
    ASSERT_TRUE(grown(stats, AudioSource::Mic, 4 * 16000));
    ASSERT_TRUE(grown(stats, AudioSource::System, 16000));
  }

  // Plays the marker into both sinks at one moment, noting that moment on
  // the meeting's clock. One pipeline plays both, its two outputs on one
  // clock: two players started one after the other begin up to 50 ms apart
  // on a loaded machine, which is the test's error, not the recording's.
  void mark(const AnyServer& server, const std::string& speakers, const CaptureStats& stats) {
    played_ns_.push_back(monotonic_ns() - stats.started_ns);
    EXPECT_EQ(server.play_into_both(marker_, "micsink", speakers), 0);
  }

  // Stops, then compares the marker's place in both files (every marker
  // played: the files are silent otherwise) and the files' lengths.
  void expect_aligned(Recorder& recorder, int markers) {
    const auto warnings = recorder.stop();
    for (const auto& warning : warnings) std::cout << "warning: " << warning << "\n";
    const auto mic = read_with_sndfile(folder() / "mic.wav").samples;
    const auto system = read_with_sndfile(folder() / "system.wav").samples;
    std::cout << fmt::format("lengths: mic {} system {} (difference {:.1f} ms)\n", mic.size(), system.size(),
                             (static_cast<double>(system.size()) - static_cast<double>(mic.size())) / 16.0);
    EXPECT_NEAR(static_cast<double>(mic.size()), static_cast<double>(system.size()), kTolerance);
    std::size_t mic_from = 0, system_from = 0;
    for (int marker = 0; marker < markers; ++marker) {
      const long in_mic = onset(mic, mic_from), in_system = onset(system, system_from);
      ASSERT_GE(in_mic, 0) << "marker " << marker << " missing in mic.wav";
      ASSERT_GE(in_system, 0) << "marker " << marker << " missing in system.wav";
      std::cout << fmt::format("marker {}: mic {:.3f} s, system {:.3f} s, apart {:.1f} ms\n", marker, in_mic / 16000.0,
                               in_system / 16000.0, (in_system - in_mic) / 16.0);
      const long apart = in_system - in_mic;
      EXPECT_LE(std::abs(apart), kTolerance + rig_slack()) << "marker " << marker;
      // And where it was played on the meeting's clock: no earlier (less
      // 50 ms), and later only by the time the player takes to start.
      const long played = static_cast<long>(played_ns_.at(static_cast<std::size_t>(marker)) / 62'500);
      std::cout << fmt::format("marker {}: played at {:.3f} s\n", marker, played / 16000.0);
      for (long at : {in_mic, in_system}) {
        EXPECT_GE(at, played - kTolerance) << "marker " << marker;
        EXPECT_LE(at, played + 16000 / 2) << "marker " << marker;
      }
      // The marker lasts 0.15 s; the next one is searched after it.
      mic_from = static_cast<std::size_t>(in_mic) + 16000 / 2;
      system_from = static_cast<std::size_t>(in_system) + 16000 / 2;
    }
  }

  platform::TempHome home_;
  stdfs::path marker_;
  std::vector<std::int64_t> played_ns_;
};

TEST_P(ClockCapture, MarkersStayTogetherAfterTheSpeakersWereSuspendedForEightSeconds) {
  AnyServer server(GetParam());
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  settled(stats);
  mark(server, "spk", stats);
  ASSERT_TRUE(grown(stats, AudioSource::Mic, 8000));

  ASSERT_EQ(server.pactl("suspend-sink spk 1"), 0);
  const auto suspended = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() - suspended >= 8s; }, kPatience));
  ASSERT_EQ(server.pactl("suspend-sink spk 0"), 0);
  ASSERT_TRUE(grown(stats, AudioSource::System, 2 * 16000));
  mark(server, "spk", stats);
  ASSERT_TRUE(grown(stats, AudioSource::Mic, 16000));
  ASSERT_TRUE(grown(stats, AudioSource::System, 16000));
  expect_aligned(*recorder, 2);
}

TEST_P(ClockCapture, MarkersStayTogetherAfterTheDefaultOutputMovedToANewDevice) {
  AnyServer server(GetParam());
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  settled(stats);
  mark(server, "spk", stats);
  ASSERT_TRUE(grown(stats, AudioSource::System, 16000));

  // A headset plugged in becomes the default, then the speakers go away.
  ASSERT_EQ(server.pactl("load-module module-null-sink sink_name=headset >/dev/null"), 0);
  ASSERT_EQ(server.pactl("set-default-sink headset"), 0);
  ASSERT_EQ(server.pactl("unload-module $(pactl --server=$PULSE_SERVER list short modules | "
                         "awk '/sink_name=spk([ \\t]|$)/ {print $1}')"),
            0);
  ASSERT_TRUE(grown(stats, AudioSource::System, 2 * 16000));
  mark(server, "headset", stats);
  ASSERT_TRUE(grown(stats, AudioSource::Mic, 16000));
  ASSERT_TRUE(grown(stats, AudioSource::System, 16000));
  expect_aligned(*recorder, 2);
}

TEST_P(ClockCapture, MarkersStayTogetherWhenTheMicrophoneAppearsLate) {
  AnyServer server(GetParam());
  ASSERT_EQ(server.pactl("unload-module module-remap-source"), 0);
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  ASSERT_TRUE(grown(stats, AudioSource::System, 3 * 16000));
  ASSERT_EQ(server.pactl("load-module module-remap-source master=micsink.monitor source_name=mic >/dev/null"), 0);
  ASSERT_TRUE(eventually([&] { return stats.ok[index(AudioSource::Mic)].load(); }, kPatience));
  ASSERT_TRUE(grown(stats, AudioSource::Mic, 16000));
  mark(server, "spk", stats);
  ASSERT_TRUE(grown(stats, AudioSource::Mic, 16000));
  ASSERT_TRUE(grown(stats, AudioSource::System, 16000));
  expect_aligned(*recorder, 1);
}

TEST(PulseClockCapture, MarkersStayTogetherAfterTheServerStalledForTwoSeconds) {
  platform::TempHome home;
  const auto marker = home.root() / "marker.wav";
  ASSERT_EQ(testing::shell("sox -n -r 48000 -c 1 -b 16 '" + marker.string() + "' synth 0.15 sine 1000 vol 0.9"), 0);
  testing::PulseServer server(testing::kStandardDevices);
  const auto folder = home.home() / "meeting";
  auto recorder = start_capture(folder, platform::make_pulse_audio_host());
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  auto grown = [&](AudioSource source, std::uint64_t samples) {
    const std::uint64_t from = stats.samples_written[index(source)].load();
    return eventually([&] { return stats.samples_written[index(source)].load() >= from + samples; }, kPatience);
  };
  ASSERT_TRUE(grown(AudioSource::Mic, 16000));
  ASSERT_TRUE(grown(AudioSource::System, 16000));
  server.stall();
  const auto stalled = std::chrono::steady_clock::now();
  const bool waited = eventually([&] { return std::chrono::steady_clock::now() - stalled >= 2s; }, kPatience);
  server.resume();
  ASSERT_TRUE(waited);
  ASSERT_TRUE(grown(AudioSource::Mic, 2 * 16000));
  ASSERT_TRUE(grown(AudioSource::System, 2 * 16000));
  auto mic = server.play(marker, "micsink");
  auto system = server.play(marker, "spk");
  EXPECT_EQ(mic.wait(), 0);
  EXPECT_EQ(system.wait(), 0);
  ASSERT_TRUE(grown(AudioSource::Mic, 16000));
  ASSERT_TRUE(grown(AudioSource::System, 16000));
  for (const auto& warning : recorder->stop()) std::cout << "warning: " << warning << "\n";
  const auto mic_samples = read_with_sndfile(folder / "mic.wav").samples;
  const auto system_samples = read_with_sndfile(folder / "system.wav").samples;
  std::cout << fmt::format("lengths: mic {} system {}\n", mic_samples.size(), system_samples.size());
  EXPECT_NEAR(static_cast<double>(mic_samples.size()), static_cast<double>(system_samples.size()), kTolerance);
  const long in_mic = onset(mic_samples, 0), in_system = onset(system_samples, 0);
  ASSERT_GE(in_mic, 0);
  ASSERT_GE(in_system, 0);
  std::cout << fmt::format("marker: mic {:.3f} s, system {:.3f} s\n", in_mic / 16000.0, in_system / 16000.0);
  EXPECT_NEAR(in_mic, in_system, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Servers, ClockCapture, ::testing::Values(Server::Pulse, Server::PipeWire),
                         [](const auto& info) { return info.param == Server::Pulse ? "PulseAudio" : "PipeWire"; });

}  // namespace
}  // namespace corvalen::record
