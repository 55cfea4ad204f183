// Capture against a real PulseAudio server of each test's own: known signals
// are played into its sinks while the real capture code records, and the
// files are read back with libsndfile, the program's own reader (audio/wav.h)
// and sox as well as byte by byte.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/wav.h"
#include "core/fs.h"
#include "platform/audio_input.h"
#include "record/capture.h"
#include "record/sample_callback.h"
#include "record/wav_writer.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/test_pulse.h"
#include "support/wav_files.h"

namespace corvalen::record {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using support::eventually;
using testing::PulseServer;
using testing::read_raw;
using testing::read_with_sndfile;
using testing::rough_frequency;

// How long a condition may take to come true on a loaded machine; a passing
// run waits only as long as the condition needs.
constexpr std::chrono::seconds kPatience{30};

// A finished file: both sizes written and matching the file's length.
void expect_finished(const stdfs::path& path) {
  const auto raw = read_raw(path);
  ASSERT_GE(raw.bytes.size(), audio::kHeaderBytes) << path;
  EXPECT_EQ(raw.riff_size(), 36 + raw.data_size()) << path;
  EXPECT_EQ(raw.bytes.size(), audio::kHeaderBytes + raw.data_size()) << path;
  const auto read = read_with_sndfile(path);
  EXPECT_TRUE(read.opened) << read.error;
  EXPECT_EQ(read.rate, 16000);
  EXPECT_EQ(read.channels, 1);
  EXPECT_EQ(read.samples.size(), raw.data_size() / 2);
}

// The best normalised correlation of `recorded` with `reference` over lags
// near the one that lines up their first loud samples.
double best_correlation(const std::vector<std::int16_t>& recorded, const std::vector<std::int16_t>& reference) {
  auto onset = [](const std::vector<std::int16_t>& samples) -> long {
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (std::abs(samples[i]) > 2000) return static_cast<long>(i);
    return -1;
  };
  const long a = onset(recorded), b = onset(reference);
  if (a < 0 || b < 0) return 0;
  double best = 0;
  for (long lag = a - b - 400; lag <= a - b + 400; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const long j = static_cast<long>(i) + lag;
      if (j < 0 || j >= static_cast<long>(recorded.size())) continue;
      xy += double(recorded[j]) * reference[i];
      xx += double(recorded[j]) * recorded[j];
      yy += double(reference[i]) * reference[i];
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

// The names of this process's threads.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : stdfs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

class PulseCapture : public ::testing::Test {
 protected:
  stdfs::path folder() const { return home_.home() / "meeting"; }
  stdfs::path mic_wav() const { return folder() / "mic.wav"; }
  stdfs::path system_wav() const { return folder() / "system.wav"; }
  stdfs::path fixture(const std::string& name) const { return home_.root() / name; }

  // Waits until both running sources have stored something: a fresh server
  // takes a while to deliver.
  static bool flowing(const CaptureStats& stats, AudioSource source) {
    return eventually([&] { return stats.samples_written[index(source)] > 1600; }, kPatience);
  }

  platform::TempHome home_;
};

TEST_F(PulseCapture, RecordsSpeechFromTheMicAndATonePlayedOnTheSpeakersSideBySide) {
  // Speakers: stereo 48 kHz 16-bit. Microphone: mono 22050 Hz float.
  PulseServer server(
      "load-module module-null-sink sink_name=spk rate=48000 channels=2 format=s16le\n"
      "load-module module-null-sink sink_name=micsink rate=22050 channels=1\n"
      "load-module module-remap-source master=micsink.monitor source_name=mic format=float32le rate=22050 "
      "channels=1 channel_map=mono\n"
      "set-default-sink spk\nset-default-source mic\n");
  const auto speech = fixture("speech.wav");
  const auto speech16 = fixture("speech16.wav");
  const auto tone = fixture("tone.wav");
  ASSERT_EQ(testing::shell("espeak-ng -v ko -w '" + speech.string() +
                           "' '안녕하세요. 오늘 회의를 시작하겠습니다. 첫 번째 안건은 예산입니다.'"),
            0);
  ASSERT_EQ(testing::shell("sox '" + speech.string() + "' -r 16000 -c 1 -b 16 '" + speech16.string() + "'"), 0);
  ASSERT_EQ(testing::shell("sox -n -r 48000 -c 2 -b 16 '" + tone.string() + "' synth 3 sine 1000 vol 0.5"), 0);

  auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  EXPECT_TRUE(stats.ok[0]);
  EXPECT_TRUE(stats.ok[1]);
  ASSERT_TRUE(flowing(stats, AudioSource::Mic));
  ASSERT_TRUE(flowing(stats, AudioSource::System));

  const auto names = thread_names();
  EXPECT_EQ(names.count("corvalen-captur"), 1u);  // the system keeps 15 bytes of a name
  EXPECT_EQ(names.count("corvalen-write-"), 2u);

  auto talking = server.play(speech, "micsink");
  auto playing = server.play(tone, "spk");
  EXPECT_EQ(talking.wait(), 0);
  EXPECT_EQ(playing.wait(), 0);
  // The server may still hold the end of both sounds when the players exit.
  EXPECT_TRUE(eventually([&] { return stats.peak[0] > 0.1f && stats.peak[1] >= 0.49f; }, kPatience));
  EXPECT_NEAR(stats.peak[1].load(), 0.5f, 0.01f);
  EXPECT_EQ(recorder->stop(), std::vector<std::string>());

  expect_finished(mic_wav());
  expect_finished(system_wav());
  const auto mic = read_with_sndfile(mic_wav()).samples;
  const auto system = read_with_sndfile(system_wav()).samples;
  const auto reference = read_with_sndfile(speech16).samples;
  EXPECT_EQ(stats.samples_written[0].load(), mic.size());
  EXPECT_EQ(stats.samples_written[1].load(), system.size());
  // Both sources ran for the same time: their lengths agree within the
  // server's start-up jitter, and each holds the whole sound played.
  EXPECT_NEAR(static_cast<double>(mic.size()), static_cast<double>(system.size()), 0.5 * 16000);
  EXPECT_GE(mic.size(), reference.size());
  EXPECT_GE(system.size(), 3u * 16000);

  EXPECT_GT(best_correlation(mic, reference), 0.9);
  EXPECT_LT(best_correlation(system, reference), 0.3);
  EXPECT_NEAR(rough_frequency(system_wav()), 1000, 20);
  const auto loudest = *std::max_element(system.begin(), system.end());
  EXPECT_NEAR(loudest, 16383, 300);  // averaging three frames of a 1 kHz tone costs 0.6 %
}

struct MissingSource {
  const char* name;
  std::string devices;
  std::string after_start_of_server;  // pactl arguments, or empty
  AudioSource missing;
  std::string warning;
};

TEST_F(PulseCapture, AMissingSourceGivesItsWarningWhileTheOtherRecords) {
  const std::vector<MissingSource> cases = {
      // Without it the server falls back to a speaker's monitor, which is no microphone.
      {"microphone module unloaded", testing::kStandardDevices, "unload-module module-remap-source", AudioSource::Mic,
       "마이크 녹음 안 됨: 장치 없음"},
      {"no output at all", "load-module module-sine-source source_name=mic rate=16000 frequency=440\n", "",
       AudioSource::System, "시스템 소리 녹음 안 됨: 장치 없음"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PulseServer server(c.devices);
    if (!c.after_start_of_server.empty()) {
      ASSERT_EQ(server.pactl(c.after_start_of_server), 0);
    }
    std::error_code ignored;
    stdfs::remove_all(folder(), ignored);

    auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
    ASSERT_TRUE(recorder) << recorder.error().text();
    const AudioSource present = c.missing == AudioSource::Mic ? AudioSource::System : AudioSource::Mic;
    EXPECT_FALSE(recorder->stats()->ok[index(c.missing)]);
    EXPECT_TRUE(recorder->stats()->ok[index(present)]);
    ASSERT_TRUE(flowing(*recorder->stats(), present));
    EXPECT_EQ(recorder->stop(), std::vector<std::string>{c.warning});

    EXPECT_FALSE(stdfs::exists(folder() / source_file(c.missing)));
    expect_finished(folder() / source_file(present));
  }
  // The sine source stands in for a microphone: its pitch arrives intact.
  EXPECT_NEAR(rough_frequency(mic_wav()), 440, 20);
}

// The samples of a recording as the program reads it back for processing
// (audio::find_samples); empty, with a test failure, when it cannot.
std::vector<std::int16_t> own_samples(const stdfs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return {};
  std::vector<std::int16_t> samples;
  if (const auto region = audio::find_samples(fd); !region) {
    ADD_FAILURE() << path << ": " << region.error().text();
  } else {
    samples.resize(region->samples);
    const auto bytes = static_cast<ssize_t>(samples.size() * 2);
    EXPECT_EQ(::pread(fd, samples.data(), bytes, static_cast<off_t>(region->start)), bytes) << path;
  }
  ::close(fd);
  return samples;
}

// Where the samples louder than `level` begin and end (one past the last);
// {0, 0} when none is.
std::pair<std::size_t, std::size_t> loud_part(const std::vector<std::int16_t>& samples, int level) {
  auto loud = [level](std::int16_t sample) { return std::abs(sample) > level; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  if (first == samples.end()) return {0, 0};
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
  return {static_cast<std::size_t>(first - samples.begin()), static_cast<std::size_t>(last.base() - samples.begin())};
}

TEST_F(PulseCapture, SoundPlayedRightUpToTheStopIsAllInTheFiles) {
  // A burst of known length on both sources, stopped as soon as the players
  // end: all of it is in both files as processing reads them, nothing the
  // writers still held dropped, nothing doubled. (A cut just before the stop
  // is the next test's.)
  PulseServer server(testing::kStandardDevices);
  constexpr double kBurstSeconds = 1.23;
  const auto burst = fixture("burst.wav");
  ASSERT_EQ(testing::shell(fmt::format("sox -n -r 48000 -c 1 -b 16 '{}' synth {} sine 1000 vol 0.5", burst.string(),
                                       kBurstSeconds)),
            0);
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
  ASSERT_TRUE(recorder) << recorder.error().text();
  ASSERT_TRUE(flowing(*recorder->stats(), AudioSource::Mic));
  ASSERT_TRUE(flowing(*recorder->stats(), AudioSource::System));

  // paplay ends once the sink has played all it sent; the stop comes straight
  // after, without waiting for the recording to catch up.
  auto talking = server.play(burst, "micsink");
  auto playing = server.play(burst, "spk");
  EXPECT_EQ(talking.wait(), 0);
  EXPECT_EQ(playing.wait(), 0);
  EXPECT_EQ(recorder->stop(), std::vector<std::string>());

  const auto burst_samples = static_cast<std::size_t>(kBurstSeconds * 16000);
  for (const auto& path : {mic_wav(), system_wav()}) {
    SCOPED_TRACE(path.filename().string());
    expect_finished(path);
    const auto samples = own_samples(path);
    const auto [begins, ends] = loud_part(samples, 8000);
    // The burst's end is in the file, and what the sources heard after it.
    EXPECT_LT(ends, samples.size());
    // All of it: a playback that starts on a sink whose monitor is recorded
    // may lose up to a fragment at its head (the server cannot take back the
    // silence it already sent), so the bound allows 0.15 s there; a whole
    // fragment lost at the end is caught above.
    EXPECT_GE(ends - begins, burst_samples - 16000 * 15 / 100);
    EXPECT_LE(ends - begins, burst_samples + 16);
    EXPECT_NEAR(rough_frequency(path), 1000, 20);
  }
}

TEST_F(PulseCapture, ATonePlayingUntilJustBeforeTheStopEndsInTheFileWithTheQuietAfterIt) {
  // A steady tone into the microphone's sink through a loopback, cut off by
  // unloading it, and the stop at once: the tone's end, and the quiet that
  // followed until the stop, wait on the server as a partial fragment. A
  // stop that dropped it would leave a file ending in the tone.
  PulseServer server(std::string(testing::kStandardDevices) +
                     "load-module module-sine-source source_name=tone rate=48000 frequency=1000\n");
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  ASSERT_TRUE(flowing(stats, AudioSource::Mic));
  ASSERT_EQ(server.pactl("load-module module-loopback source=tone sink=micsink source_dont_move=true "
                         "sink_dont_move=true latency_msec=30 >/dev/null"),
            0);
  ASSERT_TRUE(eventually([&] { return stats.peak[0] > 0.2f; }, kPatience));
  const auto heard = stats.samples_written[0].load();
  ASSERT_TRUE(eventually([&] { return stats.samples_written[0] > heard + 9600; }, kPatience));
  // Still sounding: a loopback starved of CPU may stall and deliver zeros,
  // and the cut must come while the tone plays.
  const std::int64_t written_at = monotonic_ns();
  ASSERT_TRUE(eventually([&] { return stats.last_sound_ns[0].load() > written_at; }, kPatience));
  ASSERT_EQ(server.pactl("unload-module module-loopback"), 0);
  EXPECT_EQ(recorder->stop(), std::vector<std::string>());

  expect_finished(mic_wav());
  const auto samples = own_samples(mic_wav());
  const auto [begins, ends] = loud_part(samples, 100);
  EXPECT_GE(ends - begins, 8000u);
  // The stop waits for a fragment more than what the source had: 1600
  // samples of quiet after the tone; with the last fragment dropped, none.
  EXPECT_GE(samples.size() - ends, 800u);
}

TEST_F(PulseCapture, NoServerOrNoDevicesFailsWithBothWarningsJoined) {
  {
    PulseServer empty("");
    auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error().text(), "마이크 녹음 안 됨: 장치 없음 · 시스템 소리 녹음 안 됨: 장치 없음");
  }
  testing::ScopedEnv nowhere("PULSE_SERVER", "unix:" + (home_.root() / "no-server").string());
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error().text(),
            "마이크 녹음 안 됨: Connection refused · 시스템 소리 녹음 안 됨: Connection refused");
  EXPECT_TRUE(stdfs::is_directory(folder()));
  EXPECT_FALSE(stdfs::exists(mic_wav()));
  EXPECT_FALSE(stdfs::exists(system_wav()));
}

TEST_F(PulseCapture, StopRightAfterStartLeavesValidFiles) {
  PulseServer server(testing::kStandardDevices);
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
  ASSERT_TRUE(recorder) << recorder.error().text();
  EXPECT_EQ(recorder->stop(), std::vector<std::string>());
  expect_finished(mic_wav());
  expect_finished(system_wav());
}

std::size_t longest_silence(const std::vector<std::int16_t>& samples) {
  std::size_t longest = 0, run = 0;
  for (const std::int16_t sample : samples) {
    run = sample == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// 16 kHz samples in the wall-clock time since `start`.
std::size_t samples_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * 16);
}

TEST_F(PulseCapture, MicrophoneRemovedAndPluggedInAgainIsReportedAndKeepsItsTimeLine) {
  PulseServer server(testing::kStandardDevices);
  const auto started = std::chrono::steady_clock::now();
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  ASSERT_TRUE(flowing(stats, AudioSource::Mic));
  ASSERT_TRUE(flowing(stats, AudioSource::System));

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(server.pactl("unload-module module-remap-source"), 0);
  EXPECT_TRUE(eventually([&] { return !stats.ok[0]; }, kPatience));
  EXPECT_TRUE(stats.ok[1]);
  // Away for at least 1.5 s of real time (the silence that stands for it is
  // measured by the clock), and the other source records on meanwhile.
  const auto away_since = std::chrono::steady_clock::now();
  const auto system_before = stats.samples_written[1].load();
  EXPECT_TRUE(eventually(
      [&] {
        return stats.samples_written[1] > system_before + 16000 &&
               std::chrono::steady_clock::now() - away_since >= 1500ms;
      },
      kPatience));
  // Plugged in again: the server makes it the default input once more.
  ASSERT_EQ(server.pactl("load-module module-remap-source master=micsink.monitor source_name=mic >/dev/null"), 0);
  EXPECT_TRUE(eventually([&] { return stats.ok[0].load(); }, kPatience));
  const auto mic_back = stats.samples_written[0].load();
  EXPECT_TRUE(eventually([&] { return stats.samples_written[0] > mic_back + 8000; }, kPatience));

  EXPECT_EQ(recorder->stop(), std::vector<std::string>{"마이크 녹음 끊김: Entity killed"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Mic] Entity killed\n");
  expect_finished(mic_wav());
  expect_finished(system_wav());
  // The second and more the microphone was away is silence in its file, so
  // what it heard afterwards stays in its place; nothing beyond that is added.
  const auto mic = read_with_sndfile(mic_wav()).samples;
  EXPECT_GE(longest_silence(mic), 16000u * 9 / 10);
  EXPECT_LE(mic.size(), samples_since(started) + 16000 / 4);
}

TEST_F(PulseCapture, TwentyFourBitSpeakersRecordThroughTheServersConversion) {
  PulseServer server(
      "load-module module-null-sink sink_name=spk rate=48000 channels=2 format=s24le\n"
      "load-module module-null-sink sink_name=micsink format=s24-32le\n"
      "load-module module-remap-source master=micsink.monitor source_name=mic\n"
      "set-default-sink spk\nset-default-source mic\n");
  const auto tone = fixture("tone.wav");
  ASSERT_EQ(testing::shell("sox -n -r 48000 -c 2 -b 16 '" + tone.string() + "' synth 2 sine 1000 vol 0.5"), 0);
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
  ASSERT_TRUE(recorder) << recorder.error().text();
  EXPECT_TRUE(recorder->stats()->ok[0]);
  EXPECT_TRUE(recorder->stats()->ok[1]);
  ASSERT_TRUE(flowing(*recorder->stats(), AudioSource::System));
  auto playing = server.play(tone, "spk");
  EXPECT_EQ(playing.wait(), 0);
  EXPECT_TRUE(eventually([&] { return recorder->stats()->peak[1] >= 0.49f; }, kPatience));
  EXPECT_NEAR(recorder->stats()->peak[1].load(), 0.5f, 0.01f);
  EXPECT_EQ(recorder->stop(), std::vector<std::string>());
  expect_finished(system_wav());
  EXPECT_NEAR(rough_frequency(system_wav()), 1000, 20);
}

// Which of two tones a stretch of samples holds: the one whose Goertzel power
// is ten times the other's; 0 for silence or a mixture (a glitch).
double tone_of(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t count, double a, double b) {
  auto power = [&](double frequency) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 16000);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < from + count && i < samples.size(); ++i) {
      const double s0 = samples[i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  };
  const double pa = power(a), pb = power(b);
  if (std::max(pa, pb) < 1e9) return 0;
  if (pa > 10 * pb) return a;
  if (pb > 10 * pa) return b;
  return 0;
}

TEST_F(PulseCapture, SystemSoundFollowsTheDefaultOutputToANewDevice) {
  // The speakers play one tone and the headset another, all along. (Played
  // through loopbacks pinned to their sinks: the server moves other streams
  // of the old default along with the default.)
  auto tone_into = [](const char* name, int frequency, const char* sink) {
    return fmt::format(
        "load-module module-sine-source source_name={0} rate=48000 frequency={1}\n"
        "load-module module-loopback source={0} sink={2} source_dont_move=true sink_dont_move=true latency_msec=100\n",
        name, frequency, sink);
  };
  PulseServer server(std::string(testing::kStandardDevices) +
                     "load-module module-null-sink sink_name=headset rate=44100 channels=2 format=s24le\n" +
                     tone_into("low", 500, "spk") + tone_into("high", 1500, "headset"));

  const auto started = std::chrono::steady_clock::now();
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host());
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  ASSERT_TRUE(flowing(stats, AudioSource::System));
  // Four seconds before the switch: on a loaded machine the loopbacks may
  // take a second to start and drop a few tenths on the way.
  ASSERT_TRUE(eventually([&] { return stats.samples_written[1] > 4 * 16000; }, kPatience));
  ASSERT_EQ(server.pactl("set-default-sink headset"), 0);
  const auto switched_at = stats.samples_written[1].load();
  ASSERT_TRUE(eventually([&] { return stats.samples_written[1] > switched_at + 3 * 16000; }, kPatience));
  EXPECT_TRUE(stats.ok[1]);
  EXPECT_EQ(recorder->stop(), std::vector<std::string>());

  // No jump: the file holds no more than the time that passed.
  const auto system = read_with_sndfile(system_wav()).samples;
  EXPECT_LE(system.size(), samples_since(started) + 16000 / 4);
  // Tenths of a second: the low tone, at most a short silence, then only the high tone.
  std::vector<double> tones;
  for (std::size_t at = 0; at + 1600 <= system.size(); at += 1600)
    tones.push_back(tone_of(system, at, 1600, 500, 1500));
  std::string seen;
  for (double tone : tones) seen += fmt::format("{} ", tone);
  // The switch: the first of three tenths in a row that hold the high tone.
  auto first_high = tones.begin();
  while (first_high + 3 <= tones.end() &&
         !std::all_of(first_high, first_high + 3, [](double tone) { return tone == 1500.0; }))
    ++first_high;
  ASSERT_LE(first_high + 3, tones.end()) << seen;
  EXPECT_GE(std::count(tones.begin(), first_high, 500.0), 15) << seen;
  EXPECT_LE(std::count(tones.begin(), first_high, 1500.0), 2) << seen;
  EXPECT_LE(std::count(first_high, tones.end(), 500.0), 2) << seen;
  EXPECT_GE(std::count(first_high, tones.end(), 1500.0), 25) << seen;
}

}  // namespace
}  // namespace corvalen::record

namespace corvalen::record {
namespace {

// The watchdog's limits for a real server: short, yet far above the 20 ms
// fragments a loaded server delivers.
constexpr CaptureTimings kPulseSilence{.silence = 1s, .stall = 24h, .tick = 50ms};
constexpr CaptureTimings kPulseStall{.silence = 24h, .stall = 1s, .tick = 50ms};
constexpr CaptureTimings kPulseNoWatchdog{.silence = 24h, .stall = 24h};

TEST_F(PulseCapture, ZeroOnlyMicrophoneIsShownSilentWarnedOnceAndClearsWhenSoundComes) {
  // "mic" hears the monitor of an idle null sink: exact zeros, as a dead
  // Bluetooth microphone delivers them; so do the idle speakers.
  PulseServer server(testing::kStandardDevices);
  const auto tone = fixture("tone.wav");
  ASSERT_EQ(testing::shell("sox -n -r 48000 -c 1 -b 16 '" + tone.string() + "' synth 60 sine 700 vol 0.5"), 0);
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host(), kPulseSilence);
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  ASSERT_TRUE(flowing(stats, AudioSource::Mic));
  EXPECT_TRUE(eventually([&] { return stats.silent[0].load(); }, kPatience));
  EXPECT_TRUE(stats.ok[0]);

  auto playing = server.play(tone, "micsink");
  EXPECT_TRUE(eventually([&] { return !stats.silent[0]; }, kPatience));
  EXPECT_FALSE(stats.silent[1]);
  const auto warnings = recorder->stop();
  ASSERT_EQ(warnings.size(), 1u) << fmt::format("{}", fmt::join(warnings, " | "));
  EXPECT_TRUE(std::regex_match(warnings[0], std::regex("마이크 소리 없음: 0:0[0-9]부터 0만 들어옴"))) << warnings[0];
}

TEST_F(PulseCapture, SuspendedMicrophoneIsFailedAndRecoveredThroughTheHealthPath) {
  PulseServer server(testing::kStandardDevices);
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host(), kPulseStall);
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  ASSERT_TRUE(flowing(stats, AudioSource::Mic));

  // A suspended source keeps its streams but delivers nothing to them.
  ASSERT_EQ(server.pactl("suspend-source mic 1"), 0);
  EXPECT_TRUE(eventually([&] { return !stats.ok[0]; }, kPatience));
  EXPECT_TRUE(stats.ok[1]);
  ASSERT_EQ(server.pactl("suspend-source mic 0"), 0);
  EXPECT_TRUE(eventually([&] { return stats.ok[0].load(); }, kPatience));
  const auto mic_back = stats.samples_written[0].load();
  EXPECT_TRUE(eventually([&] { return stats.samples_written[0] > mic_back + 8000; }, kPatience));

  // (A fresh server may take longer than the short limit to deliver the
  // speakers' first block: that is noted the same way, and is no concern here.)
  EXPECT_TRUE(stats.ok[1]);
  EXPECT_THAT(recorder->stop(), ::testing::Contains("마이크 녹음 끊김: 소리 데이터가 안 들어옴"));
  expect_finished(mic_wav());
}

TEST_F(PulseCapture, MicrophoneLoadedOnlyAfterTheStartIsRecordedFromThenOn) {
  PulseServer server(testing::kStandardDevices);
  ASSERT_EQ(server.pactl("unload-module module-remap-source"), 0);
  const auto started = std::chrono::steady_clock::now();
  auto recorder = start_capture(folder(), platform::make_pulse_audio_host(), kPulseNoWatchdog);
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  EXPECT_FALSE(stats.ok[0]);
  ASSERT_TRUE(flowing(stats, AudioSource::System));
  EXPECT_FALSE(stdfs::exists(mic_wav()));

  ASSERT_EQ(server.pactl("load-module module-remap-source master=micsink.monitor source_name=mic >/dev/null"), 0);
  EXPECT_TRUE(eventually([&] { return stats.ok[0].load(); }, kPatience));
  ASSERT_TRUE(flowing(stats, AudioSource::Mic));
  EXPECT_EQ(recorder->stop(), std::vector<std::string>());
  expect_finished(mic_wav());
  expect_finished(system_wav());
  // The time before the microphone came is silence in its file: both files
  // cover the recording (within the server's buffering).
  const auto mic = read_with_sndfile(mic_wav()).samples.size();
  const auto system = read_with_sndfile(system_wav()).samples.size();
  EXPECT_NEAR(static_cast<double>(mic), static_cast<double>(system), 16000 / 2);
  EXPECT_LE(mic, samples_since(started) + 16000 / 4);
}

}  // namespace
}  // namespace corvalen::record
