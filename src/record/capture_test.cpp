// Capture against the in-process audio double: the paths that a real server
// cannot be made to take on demand (formats, refusals at each step, a device
// call that hangs, a crash of the capture thread).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "log/log.h"
#include "record/capture.h"
#include "record/wav_writer.h"
#include "support/eventually.h"
#include "support/fake_audio.h"
#include "support/temp_home.h"
#include "support/wav_files.h"

// Designated initialisers name only the fields a case changes; the rest keep
// their defaults, which is what GCC warns about here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace corvalen::record {
namespace {

namespace stdfs = std::filesystem;
using platform::SampleFormat;
using testing::FakeAudioHost;
using testing::FakeDevice;
using testing::Role;
using namespace std::chrono_literals;
using support::eventually;

// A finished file: both sizes written and matching the file's length.
bool finished(const stdfs::path& path) {
  const auto raw = testing::read_raw(path);
  return raw.bytes.size() >= audio::kHeaderBytes && raw.riff_size() == 36 + raw.data_size() &&
         raw.bytes.size() == audio::kHeaderBytes + raw.data_size();
}

// The double's streams deliver only when told to: the watchdog stays out of
// the tests that are about something else.
constexpr CaptureTimings kNoWatchdog{.silence = 24h, .stall = 24h};

// The meeting's clock for tests about the time line: it stands still until
// the test moves it, so every figure is exact.
struct FakeClock {
  static std::int64_t now() { return ns.load(); }
  static void set(std::chrono::nanoseconds at) { ns.store(at.count()); }
  static inline std::atomic<std::int64_t> ns{0};
};
constexpr std::chrono::nanoseconds kAnyStart = 1000s;
constexpr CaptureTimings kFakeClock{.silence = 24h, .stall = 24h, .clock = FakeClock::now};

class Capture : public ::testing::Test {
 protected:
  stdfs::path folder() const { return home_.home() / "meeting"; }
  stdfs::path mic_wav() const { return folder() / "mic.wav"; }
  stdfs::path system_wav() const { return folder() / "system.wav"; }

  platform::TempHome home_;
};

TEST_F(Capture, BothSourcesRunEachWithItsOwnFormatRateAndChannels) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{.config = {SampleFormat::I16, 1, 16000}},
                                               FakeDevice{.config = {SampleFormat::F32, 2, 48000}});
  auto recorder = start_capture(folder(), audio, kNoWatchdog);
  ASSERT_TRUE(recorder) << recorder.error().text();
  const auto& stats = *recorder->stats();
  EXPECT_TRUE(stats.ok[0]);
  EXPECT_TRUE(stats.ok[1]);

  // Half a second from each: 8000 mono samples at 16 kHz, 24000 stereo frames at 48 kHz.
  ASSERT_TRUE(audio->deliver(Role::Input, std::vector<std::int16_t>(8000, 16384)));
  ASSERT_TRUE(audio->deliver(Role::Output, std::vector<float>(48000, -0.25f)));
  EXPECT_EQ(stats.peak[0].load(), 0.5f);
  EXPECT_EQ(stats.peak[1].load(), 0.25f);
  EXPECT_TRUE(eventually([&] { return stats.samples_written[0] == 8000 && stats.samples_written[1] == 8000; }));

  EXPECT_EQ(recorder->stop(), std::vector<std::string>());
  EXPECT_EQ(audio->streams_destroyed(Role::Input), 1);
  EXPECT_EQ(audio->streams_destroyed(Role::Output), 1);
  const auto mic = testing::read_with_sndfile(mic_wav());
  const auto system = testing::read_with_sndfile(system_wav());
  EXPECT_EQ(mic.samples, std::vector<std::int16_t>(8000, 16383));
  EXPECT_EQ(system.samples, std::vector<std::int16_t>(8000, -8191));
}

TEST_F(Capture, DataCallbackConvertsEverySupportedSampleType) {
  struct Case {
    SampleFormat format;
    std::vector<std::byte> bytes;
    float expected_peak;
    std::vector<std::int16_t> stored;
  };
  auto bytes_of = []<typename T>(std::vector<T> values) {
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
  };
  const std::vector<Case> cases = {
      {SampleFormat::I16, bytes_of(std::vector<std::int16_t>{16384, -32768, 0}), 1.0f, {16383, -32767, 0}},
      {SampleFormat::I32, bytes_of(std::vector<std::int32_t>{1 << 30, -(1 << 29)}), 0.5f, {16383, -8191}},
      {SampleFormat::U16, bytes_of(std::vector<std::uint16_t>{32768 + 16384, 0, 32768}), 1.0f, {16383, -32767, 0}},
      {SampleFormat::F32, bytes_of(std::vector<float>{0.25f, std::nanf(""), -0.125f}), 0.25f, {8191, 0, -4095}},
      {SampleFormat::F64, bytes_of(std::vector<double>{-0.75, 0.5}), 0.75f, {-24575, 16383}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(platform::short_name(c.format)));
    stdfs::remove(mic_wav());  // each case records afresh: the writer makes new files only
    stdfs::remove(system_wav());
    auto audio =
        std::make_shared<FakeAudioHost>(FakeDevice{.config = {c.format, 1, 16000}}, FakeDevice{.present = false});
    auto recorder = start_capture(folder(), audio, kNoWatchdog);
    ASSERT_TRUE(recorder) << recorder.error().text();
    ASSERT_TRUE(audio->deliver(Role::Input, c.bytes));
    EXPECT_EQ(recorder->stats()->peak[0].load(), c.expected_peak);
    recorder->stop();
    EXPECT_EQ(testing::read_with_sndfile(mic_wav()).samples, c.stored);
  }
}

struct SourceFailure {
  const char* name;
  FakeDevice system;
  std::string warning;
  bool header_only_file;  // a failure after the writer started leaves an empty WAV file
};

TEST_F(Capture, AFailedSourceBecomesAWarningAndTheOtherRecordsAlone) {
  const std::vector<SourceFailure> cases = {
      {"no device", {.present = false}, "시스템 소리 녹음 안 됨: 장치 없음", false},
      {"device query fails",
       {.device_error = "Connection refused"},
       "시스템 소리 녹음 안 됨: Connection refused",
       false},
      {"configuration fails", {.config_error = "Not supported"}, "시스템 소리 녹음 안 됨: Not supported", false},
      {"opening refused", {.open_error = "Access denied"}, "시스템 소리 녹음 안 됨: Access denied", true},
      {"start refused", {.start_error = "Entity killed"}, "시스템 소리 녹음 안 됨: Entity killed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    stdfs::remove_all(folder(), ignored);
    auto audio = std::make_shared<FakeAudioHost>(FakeDevice{}, c.system);
    auto recorder = start_capture(folder(), audio, kNoWatchdog);
    ASSERT_TRUE(recorder) << recorder.error().text();
    EXPECT_TRUE(recorder->stats()->ok[0]);
    EXPECT_FALSE(recorder->stats()->ok[1]);
    ASSERT_TRUE(audio->deliver(Role::Input, std::vector<float>(1600, 0.5f)));
    EXPECT_EQ(recorder->stop(), std::vector<std::string>{c.warning});
    EXPECT_EQ(testing::read_with_sndfile(mic_wav()).samples.size(), 1600u);
    if (c.header_only_file) {
      EXPECT_TRUE(eventually([&] { return testing::read_raw(system_wav()).bytes == audio::header(0); }));
    } else {
      EXPECT_FALSE(stdfs::exists(system_wav()));
    }
  }
}

TEST_F(Capture, NoWorkingSourceFailsWithBothWarningsJoined) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{.present = false}, FakeDevice{.open_error = "Bad state"});
  auto recorder = start_capture(folder(), audio, kNoWatchdog);
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error().text(), "마이크 녹음 안 됨: 장치 없음 · 시스템 소리 녹음 안 됨: Bad state");
  EXPECT_TRUE(stdfs::is_directory(folder()));
  EXPECT_FALSE(stdfs::exists(mic_wav()));
  EXPECT_TRUE(eventually([&] { return finished(system_wav()); }));
}

TEST_F(Capture, FolderThatCannotBeCreatedFailsNamingTheFolder) {
  ASSERT_TRUE(fs::write_file(home_.home() / "file", "x"));
  auto recorder =
      start_capture(home_.home() / "file" / "meeting", std::make_shared<FakeAudioHost>(FakeDevice{}, FakeDevice{}));
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error().text(), "meeting: Not a directory");
}

TEST_F(Capture, WriterThatCannotCreateItsFileIsReportedAtStop) {
  stdfs::create_directories(mic_wav());  // a folder where the file should go
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{}, FakeDevice{});
  auto recorder = start_capture(folder(), audio, kNoWatchdog);
  ASSERT_TRUE(recorder) << recorder.error().text();
  // The writer has gone; the callback's blocks are dropped without notice.
  EXPECT_TRUE(eventually([&] {
    return audio->deliver(Role::Input, std::vector<float>(160, 0.5f)) && recorder->stats()->samples_written[0] == 0;
  }));
  // Never written through: the writer makes a new file only.
  EXPECT_EQ(recorder->stop(), std::vector<std::string>{"파일 쓰기: mic.wav: File exists"});
  EXPECT_TRUE(finished(system_wav()));
}

TEST_F(Capture, AFailedStreamIsReportedAndTheSourceComesBackOnItsTimeLine) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{}, FakeDevice{});
  FakeClock::set(kAnyStart);
  auto recorder = start_capture(folder(), audio, kFakeClock);
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();

  // 20 ms heard in the first 20 ms of the meeting.
  FakeClock::set(kAnyStart + 20ms);
  ASSERT_TRUE(audio->deliver(Role::Input, std::vector<float>(320, 0.5f)));
  // Unplugged: no default microphone any more, and the stream fails.
  audio->replace_device(Role::Input, FakeDevice{.present = false});
  ::testing::internal::CaptureStderr();
  audio->report_error(Role::Input, "Entity killed");
  audio->report_error(Role::Output, "Connection terminated");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Mic] Entity killed\n[System] Connection terminated\n");
  EXPECT_TRUE(eventually([&] { return !stats.ok[0]; }));
  // The output device is still there: its source is back at once.
  EXPECT_TRUE(eventually([&] { return stats.ok[1] && !audio->running_device(Role::Output).empty(); }));

  // A headset plugged in 200 ms later delivers its first 20 ms at 240 ms.
  audio->replace_device(Role::Input, FakeDevice{.name = "usb headset"});
  ASSERT_TRUE(eventually([&] { return stats.ok[0] && audio->running_device(Role::Input) == "usb headset"; }));
  FakeClock::set(kAnyStart + 240ms);
  ASSERT_TRUE(audio->deliver(Role::Input, std::vector<float>(320, 0.25f)));

  // The same failure again is noted once.
  audio->replace_device(Role::Input, FakeDevice{.present = false});
  audio->report_error(Role::Input, "Entity killed");
  EXPECT_TRUE(eventually([&] { return !stats.ok[0]; }));
  FakeClock::set(kAnyStart + 300ms);
  EXPECT_EQ(recorder->stop(), (std::vector<std::string>{"마이크 녹음 끊김: Entity killed",
                                                        "시스템 소리 녹음 끊김: Connection terminated"}));

  // The file: the first block, the 200 ms the source missed, the second
  // block, and silence up to the stop at 300 ms.
  const auto mic = testing::read_with_sndfile(mic_wav()).samples;
  ASSERT_EQ(mic.size(), 4800u);
  std::vector<std::int16_t> expected(4800, 0);
  std::fill_n(expected.begin(), 320, 16383);
  std::fill_n(expected.begin() + 320 + 3200, 320, 8191);
  EXPECT_EQ(mic, expected);
  // The system sound delivered nothing: silence, ending with the microphone.
  EXPECT_EQ(testing::read_with_sndfile(system_wav()).samples, std::vector<std::int16_t>(4800, 0));
}

TEST_F(Capture, ANewDefaultOutputTakesOverWithoutAWarning) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{}, FakeDevice{.name = "speakers"});
  auto recorder = start_capture(folder(), audio, kNoWatchdog);
  ASSERT_TRUE(recorder) << recorder.error().text();
  ASSERT_TRUE(audio->deliver(Role::Output, std::vector<float>(160, 0.5f)));
  // A headset with another native format: the capture keeps asking for the
  // first device's configuration, so the writer carries on unchanged.
  audio->replace_device(Role::Output, FakeDevice{.name = "headset", .config = {SampleFormat::I16, 2, 44100}});
  ASSERT_TRUE(eventually([&] { return audio->running_device(Role::Output) == "headset"; }));
  EXPECT_TRUE(recorder->stats()->ok[1]);
  ASSERT_TRUE(audio->deliver(Role::Output, std::vector<float>(160, 0.25f)));
  EXPECT_EQ(recorder->stop(), std::vector<std::string>());
  EXPECT_EQ(audio->streams_destroyed(Role::Output), 2);
  const auto system = testing::read_with_sndfile(system_wav()).samples;
  ASSERT_GE(system.size(), 320u);
  EXPECT_EQ(system.front(), 16383);
  EXPECT_EQ(system.back(), 8191);
}

TEST_F(Capture, RecorderDroppedWithoutStopFinishesTheFilesInTheBackground) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{}, FakeDevice{});
  std::weak_ptr<FakeAudioHost> watch = audio;
  {
    auto recorder = start_capture(folder(), std::move(audio));
    ASSERT_TRUE(recorder) << recorder.error().text();
    ASSERT_TRUE(watch.lock()->deliver(Role::Output, std::vector<float>(800, 0.25f)));
  }
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
  EXPECT_TRUE(finished(mic_wav()));
  EXPECT_TRUE(finished(system_wav()));
  EXPECT_EQ(testing::read_with_sndfile(system_wav()).samples.size(), 800u);
}

TEST_F(Capture, CaptureThreadThatEndsWithoutReportingCountsAsUnresponsive) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{}, FakeDevice{});
  audio->on_device_query = [](Role) { throw std::runtime_error("crash"); };
  auto recorder = start_capture(folder(), audio, kNoWatchdog);
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error().text(), "오디오 장치가 응답하지 않습니다");
}

TEST_F(Capture, CaptureThreadThatCrashesWhileRecordingIsLoggedAndWarnedAtStopAndTheFilesAreFinished) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{}, FakeDevice{});
  std::atomic<int> queries{0};
  // The start's two queries pass; the first look at the devices after it throws.
  audio->on_device_query = [&queries](Role) {
    if (++queries > 2) throw std::runtime_error("device list corrupt");
  };
  auto recorder = start_capture(folder(), audio, kNoWatchdog);
  ASSERT_TRUE(recorder) << recorder.error().text();
  EXPECT_TRUE(eventually([&] { return queries > 2; }));
  EXPECT_EQ(recorder->stop(), std::vector<std::string>{"녹음 스레드가 멈췄습니다"});
  EXPECT_TRUE(finished(mic_wav()));
  EXPECT_TRUE(finished(system_wav()));
  EXPECT_NE(fs::read_file(log::log_path()).value_or("").find("녹음 스레드가 멈춤: device list corrupt"),
            std::string::npos);
}

// The one test that waits out the real 15-second limit.
TEST_F(Capture, DeviceCallHangingPastTheLimitFailsAndTheLateThreadStopsByItself) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{}, FakeDevice{});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  audio->on_device_query = [released](Role role) {
    if (role == Role::Input) released.wait();
  };
  std::weak_ptr<FakeAudioHost> watch = audio;

  const auto before = std::chrono::steady_clock::now();
  auto recorder = start_capture(folder(), std::move(audio));
  const auto waited = std::chrono::steady_clock::now() - before;
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error().text(), "오디오 장치가 응답하지 않습니다");
  EXPECT_GE(waited, kStartLimit);
  EXPECT_FALSE(watch.expired());  // still stuck in the device call

  release.set_value();
  // Past the call, it opens both streams, finds the stop already given,
  // destroys them and finishes both files, with no one asking.
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
  EXPECT_TRUE(finished(mic_wav()));
  EXPECT_TRUE(finished(system_wav()));
}

}  // namespace
}  // namespace corvalen::record

namespace corvalen::record {
namespace {

// Watchdog timings short enough for a test, with the other limit out of the way.
constexpr CaptureTimings kFastSilence{.silence = 300ms, .stall = 24h, .tick = 10ms};
constexpr CaptureTimings kFastStall{.silence = 24h, .stall = 300ms, .tick = 10ms};

TEST_F(Capture, MicrophoneDeliveringOnlyZerosIsFlaggedOncePerEpisodeAndClearsOnSound) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{}, FakeDevice{});
  auto recorder = start_capture(folder(), audio, kFastSilence);
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  const std::vector<float> zeros(160, 0.0f);
  const std::vector<float> sound(160, 0.25f);
  auto feed = [&](const std::vector<float>& mic) {
    return audio->deliver(Role::Input, mic) && audio->deliver(Role::Output, zeros);
  };

  // Zeros on both: only the microphone is flagged; the system sound's zeros
  // are nothing playing.
  ASSERT_TRUE(eventually([&] { return feed(zeros) && stats.silent[0]; }));
  EXPECT_TRUE(stats.ok[0]);
  EXPECT_FALSE(stats.silent[1]);
  // Real samples end the episode; a peak of exactly zero (a negative zero)
  // does not.
  ASSERT_TRUE(audio->deliver(Role::Input, std::vector<float>(160, -0.0f)));
  ASSERT_TRUE(eventually([&] { return feed(zeros) && stats.silent[0]; }));
  ASSERT_TRUE(eventually([&] { return feed(sound) && !stats.silent[0]; }));
  // A second episode is a second warning.
  ASSERT_TRUE(eventually([&] { return feed(zeros) && stats.silent[0]; }));
  EXPECT_FALSE(stats.silent[1]);
  EXPECT_EQ(recorder->stop(), (std::vector<std::string>{"마이크 소리 없음: 0:00부터 0만 들어옴",
                                                        "마이크 소리 없음: 0:00부터 0만 들어옴"}));
}

TEST_F(Capture, StreamThatStopsDeliveringIsFailedReplacedAndBackWhenItDelivers) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{}, FakeDevice{});
  auto recorder = start_capture(folder(), audio, kFastStall);
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  ASSERT_TRUE(audio->deliver(Role::Input, std::vector<float>(160, 0.5f)));

  // Nothing more arrives: the stream counts as failed and a new one is opened,
  // which counts as running only once it delivers.
  EXPECT_TRUE(eventually([&] { return !stats.ok[0] && audio->streams_destroyed(Role::Input) >= 1; }));
  EXPECT_FALSE(stats.ok[0]);
  EXPECT_TRUE(eventually([&] { return audio->deliver(Role::Input, std::vector<float>(160, 0.5f)) && stats.ok[0]; }));

  auto warnings = recorder->stop();
  std::sort(warnings.begin(), warnings.end());
  // The system stream never delivered at all; each source's stall is noted once.
  EXPECT_EQ(warnings, (std::vector<std::string>{"마이크 녹음 끊김: 소리 데이터가 안 들어옴",
                                                "시스템 소리 녹음 끊김: 소리 데이터가 안 들어옴"}));
  // Both blocks are in the file, with the silence the source missed between them.
  const auto mic = testing::read_with_sndfile(mic_wav()).samples;
  EXPECT_GE(std::count(mic.begin(), mic.end(), 16383), 320);
  EXPECT_EQ(mic.front(), 16383);
}

TEST_F(Capture, MicrophonePluggedInAfterTheStartIsRecordedFromThenOnItsTimeLine) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{.present = false}, FakeDevice{});
  FakeClock::set(kAnyStart);
  auto recorder = start_capture(folder(), audio, kFakeClock);
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  EXPECT_FALSE(stats.ok[0]);
  EXPECT_TRUE(stats.ok[1]);
  EXPECT_FALSE(stdfs::exists(mic_wav()));

  // The late device brings its own format; the writer is made for it. It
  // comes 300 ms in and delivers its first 30 ms at 330 ms.
  audio->replace_device(Role::Input, FakeDevice{.name = "usb headset", .config = {SampleFormat::I16, 1, 16000}});
  ASSERT_TRUE(eventually([&] { return stats.ok[0] && audio->running_device(Role::Input) == "usb headset"; }));
  FakeClock::set(kAnyStart + 330ms);
  ASSERT_TRUE(audio->deliver(Role::Input, std::vector<std::int16_t>(480, 16384)));
  EXPECT_EQ(recorder->stop(), std::vector<std::string>());

  // Silence from the start to the plug, then what the headset heard.
  std::vector<std::int16_t> expected(4800, 0);
  expected.resize(4800 + 480, 16383);
  EXPECT_EQ(testing::read_with_sndfile(mic_wav()).samples, expected);
}

TEST_F(Capture, SpeakersWhoseClockRunsATenthOfAPercentFastStayOnTheMeetingsClockForTwoHours) {
  // Only the speakers: 100 ms blocks by their own clock, which runs 0.1 %
  // fast; 7 s of sound, 3 s of quiet, again and again.
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{.present = false}, FakeDevice{});
  FakeClock::set(kAnyStart);
  auto recorder = start_capture(folder(), audio, kFakeClock);
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  constexpr double kRatio = 1.001;
  const std::vector<float> loud(1602, 0.5f), quiet(1602, 0.0f);
  std::uint64_t delivered = 0, loud_frames = 0;
  double worst_ms = 0, last_end_s = 0;
  for (std::int64_t block = 1;; ++block) {
    const auto frames = static_cast<std::uint64_t>(std::llround(1600.0 * static_cast<double>(block))) - delivered;
    const double end_s = static_cast<double>(delivered + frames) / (16000 * kRatio);
    if (end_s > 2 * 3600) break;
    const bool sound = std::fmod(end_s, 10.0) < 7.0;
    // Each block reaches the callback 20 ms after its end.
    FakeClock::set(kAnyStart + std::chrono::nanoseconds(static_cast<std::int64_t>(end_s * 1e9)) + 20ms);
    const auto& samples = sound ? loud : quiet;
    ASSERT_TRUE(audio->deliver(Role::Output, std::vector<float>(samples.begin(), samples.begin() + frames)));
    delivered += frames;
    last_end_s = end_s;
    if (sound) loud_frames += frames;
    // The test's thread is the callback's: the track may be looked at between blocks.
    const double track_end_s = static_cast<double>(stats.tracks[1].frames()) / 16000;
    worst_ms = std::max(worst_ms, std::abs(track_end_s - end_s) * 1000);
    // The queue has no limit: let the writer keep up.
    if (block % 6000 == 0) {
      ASSERT_TRUE(eventually([&] { return stats.samples_written[1] >= stats.tracks[1].frames() - 1602; }, 60s));
    }
  }
  EXPECT_LE(worst_ms, 50.0);
  EXPECT_EQ(recorder->stop(), std::vector<std::string>{"마이크 녹음 안 됨: 장치 없음"});
  // The file is the track: all of the sound, less quiet, two hours long.
  const auto raw = testing::read_raw(system_wav());
  ASSERT_EQ(raw.data_size() / 2, stats.tracks[1].frames());
  std::uint64_t loud_samples = 0;
  for (std::size_t at = audio::kHeaderBytes; at + 1 < raw.bytes.size(); at += 2) {
    if (raw.bytes[at] != 0 || raw.bytes[at + 1] != 0) ++loud_samples;
  }
  EXPECT_EQ(loud_samples, loud_frames);
  EXPECT_NEAR(static_cast<double>(stats.tracks[1].frames()) / 16000, last_end_s, 0.05);
}

TEST_F(Capture, ASleepPutsBothFilesOnDiskDropsWhatComesMeanwhileAndPadsNothingForIt) {
  auto audio = std::make_shared<FakeAudioHost>(FakeDevice{}, FakeDevice{});
  FakeClock::set(kAnyStart);
  auto recorder = start_capture(folder(), audio, kFakeClock);
  ASSERT_TRUE(recorder) << recorder.error().text();
  const CaptureStats& stats = *recorder->stats();
  FakeClock::set(kAnyStart + 100ms);
  ASSERT_TRUE(audio->deliver(Role::Input, std::vector<float>(1600, 0.5f)));
  ASSERT_TRUE(audio->deliver(Role::Output, std::vector<float>(1600, 0.25f)));

  // On return both files are on disk as they stand, headers included.
  recorder->sleep();
  for (const auto& path : {mic_wav(), system_wav()}) {
    EXPECT_TRUE(finished(path)) << path;
    EXPECT_EQ(testing::read_raw(path).data_size(), 2u * 1600) << path;
  }
  // Asleep for three minutes; what a device still hands over meanwhile is not recorded.
  FakeClock::set(kAnyStart + 100ms + 3min);
  ASSERT_TRUE(audio->deliver(Role::Input, std::vector<float>(1600, 0.75f)));
  recorder->wake();
  // Awake: the next 100 ms follow on at once, on both tracks alike.
  EXPECT_TRUE(eventually([&] { return !stats.asleep.load(); }));
  FakeClock::set(kAnyStart + 200ms + 3min);
  ASSERT_TRUE(audio->deliver(Role::Input, std::vector<float>(1600, 0.5f)));
  ASSERT_TRUE(audio->deliver(Role::Output, std::vector<float>(1600, 0.25f)));

  const auto warnings = recorder->stop();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(std::regex_match(warnings[0], std::regex("컴퓨터가 잠든 동안 녹음 멈춤: \\d\\d:\\d\\d부터 \\d+초")))
      << warnings[0];
  EXPECT_EQ(testing::read_with_sndfile(mic_wav()).samples, std::vector<std::int16_t>(3200, 16383));
  EXPECT_EQ(testing::read_with_sndfile(system_wav()).samples, std::vector<std::int16_t>(3200, 8191));
}

}  // namespace
}  // namespace corvalen::record
