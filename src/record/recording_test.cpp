#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "audio/wav.h"
#include "core/fs.h"
#include "core/json.h"
#include "record/recording.h"
#include "store/meta.h"
#include "support/eventually.h"
#include "support/fake_audio.h"
#include "support/fake_logind.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"
#include "support/test_pulse.h"
#include "support/wav_files.h"

// Designated initialisers name only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace corvalen::record {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using platform::SampleFormat;
using testing::FakeAudioHost;
using testing::FakeDevice;
using testing::Role;

const std::regex kMinute(R"(\d{4}-\d\d-\d\d \d{4})");

class RecordingControl : public ::testing::Test {
 protected:
  // Overloads rather than `= {}` default arguments: g++ 12 leaves such a
  // default argument's std::optional members uninitialised under UBSan.
  std::shared_ptr<FakeAudioHost> audio(FakeDevice mic, FakeDevice system) {
    return std::make_shared<FakeAudioHost>(std::move(mic), std::move(system));
  }
  std::shared_ptr<FakeAudioHost> audio(FakeDevice mic) { return audio(std::move(mic), FakeDevice{}); }
  std::shared_ptr<FakeAudioHost> audio() { return audio(FakeDevice{}, FakeDevice{}); }

  std::vector<std::string> folders() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : stdfs::directory_iterator(store::base_dir(), ignored))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::TempHome home_;
  RecordingSlot slot_;
};

TEST_F(RecordingControl, StartStatusAndStopKeepTheMeetingRecordAndHandItToProcessing) {
  auto host = audio(FakeDevice{.config = {SampleFormat::I16, 1, 16000}}, FakeDevice{.open_error = "Access denied"});
  const auto begun = std::chrono::steady_clock::now();
  auto started = start_recording(slot_, "  주간 회의: 계획 / 검토 ", host);
  ASSERT_TRUE(started) << started.error().text();
  const store::Meta meta = *started;
  // Whole seconds since the start follow the clock, and a slow machine (or a
  // sanitizer build) may pass one before the checks below: they may not exceed
  // the time that passed, and the rest is compared exactly.
  auto passed = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun).count());
  };
  auto status_but_seconds = [&] {
    RecordingStatus now = status(slot_);
    EXPECT_LE(now.seconds, passed());
    now.seconds = 0;
    return now;
  };
  EXPECT_TRUE(std::regex_match(meta.id, std::regex(R"(\d{4}-\d\d-\d\d \d{4} 주간 회의 계획  검토)"))) << meta.id;
  EXPECT_EQ(meta.title, "주간 회의 계획  검토");
  EXPECT_TRUE(std::regex_match(meta.started, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d)")));
  EXPECT_EQ(meta.id.substr(0, 10), meta.started.substr(0, 10));
  EXPECT_EQ(meta.seconds, 0u);
  EXPECT_EQ(meta.status, "recording");
  EXPECT_EQ(meta.stage, "");
  EXPECT_EQ(meta.error, "");
  EXPECT_TRUE(meta.warnings.empty());
  EXPECT_EQ(store::read_meta(meta.id), meta);
  EXPECT_TRUE(is_recording(slot_));

  auto again = start_recording(slot_, "다른 회의", host);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "이미 녹음 중");
  EXPECT_EQ(folders(), std::vector<std::string>{meta.id});

  // Peaks since the previous call, then nothing until new audio arrives.
  EXPECT_EQ(status_but_seconds(), (RecordingStatus{true, 0, 0, 0, true, false}));
  ASSERT_TRUE(host->deliver(Role::Input, std::vector<std::int16_t>{1000, -24576, 8192}));
  EXPECT_EQ(status_but_seconds(), (RecordingStatus{true, 0, 0.75f, 0, true, false}));
  EXPECT_EQ(status_but_seconds(), (RecordingStatus{true, 0, 0, 0, true, false}));
  ASSERT_TRUE(host->deliver(Role::Input, std::vector<std::int16_t>{4096}));
  EXPECT_EQ(status(slot_).mic, 0.125f);

  std::vector<std::string> handed_over;
  std::optional<store::Meta> stored_at_hand_over;
  auto stopped = stop_recording(slot_, [&](const std::string& id) {
    handed_over.push_back(id);
    stored_at_hand_over = store::read_meta(id);
  });
  ASSERT_TRUE(stopped) << stopped.error().text();
  store::Meta expected = meta;
  expected.status = "processing";
  expected.warnings = {"시스템 소리 녹음 안 됨: Access denied"};
  EXPECT_LE(stopped->seconds, passed());
  expected.seconds = stopped->seconds;
  EXPECT_EQ(*stopped, expected);
  EXPECT_EQ(handed_over, std::vector<std::string>{meta.id});
  EXPECT_EQ(stored_at_hand_over, expected);
  EXPECT_EQ(store::read_meta(meta.id), expected);
  // Complete when stop returns.
  EXPECT_EQ(testing::read_with_sndfile(store::meeting_dir(meta.id) / "mic.wav").samples.size(), 4u);

  auto idle_stop = stop_recording(slot_, [&](const std::string& id) { handed_over.push_back(id); });
  ASSERT_FALSE(idle_stop);
  EXPECT_EQ(idle_stop.error().text(), "녹음 중이 아님");
  EXPECT_EQ(handed_over.size(), 1u);
  EXPECT_EQ(status(slot_), RecordingStatus{});
  EXPECT_FALSE(is_recording(slot_));
}

// A record that cannot be written (here a file size limit: tests run as root,
// whom a read-only folder would not stop) must not vanish silently: the
// stop's warnings carry it, after the capture's.
TEST_F(RecordingControl, AFailedMetaWriteAtStartOrStopIsAWarning) {
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "at the start" : "at the stop");
    std::optional<test::FileSizeLimit> limit;
    if (at_start) limit.emplace(100);  // the WAV headers fit, meta.json does not
    auto started = start_recording(slot_, "회의", audio(FakeDevice{}, FakeDevice{.open_error = "Access denied"}));
    ASSERT_TRUE(started) << started.error().text();
    // A record that cannot be written is kept in memory: the meeting reads as recording all the same.
    const auto while_recording = store::read_meta(started->id);
    ASSERT_TRUE(while_recording);
    EXPECT_EQ(while_recording->status, "recording");
    if (at_start) {
      limit.reset();
    } else {
      limit.emplace(100);
    }
    auto stopped = stop_recording(slot_, {});
    limit.reset();
    ASSERT_TRUE(stopped) << stopped.error().text();
    // (Under the limit the stop may also fail to pad a WAV file: more warnings between.)
    ASSERT_GE(stopped->warnings.size(), 2u);
    EXPECT_EQ(stopped->warnings.front(), "시스템 소리 녹음 안 됨: Access denied");
    EXPECT_EQ(stopped->warnings.back(), "meta.json: File too large");
    // Written at the stop, the record keeps the start's failure; a failed
    // stop write is kept in memory and reaches the disk at the next read,
    // without the failure the stop's answer told of. Never "recording" again.
    const auto stored = store::read_meta(started->id);
    ASSERT_TRUE(stored);
    std::vector<std::string> kept = stopped->warnings;
    if (!at_start) kept.pop_back();
    EXPECT_EQ(stored->warnings, kept);
    EXPECT_EQ(stored->status, "processing");
    const auto on_disk = fs::read_file(store::meeting_dir(started->id) / "meta.json");
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(store::parse_meta(*on_disk), *stored);
  }
}

// Private whatever the umask: the meeting's folder 0700, its files 0600.
TEST_F(RecordingControl, TheMeetingIsItsUsersAlone) {
  for (const mode_t mask : {mode_t{022}, mode_t{002}}) {
    SCOPED_TRACE(mask);
    const mode_t old_mask = ::umask(mask);
    auto host = audio(FakeDevice{.config = {SampleFormat::I16, 1, 16000}});
    auto started = start_recording(slot_, fmt::format("회의 {:o}", mask), host);
    ASSERT_TRUE(host->deliver(Role::Input, std::vector<std::int16_t>(16000, 1000)));
    auto stopped = stop_recording(slot_, {});
    ::umask(old_mask);
    ASSERT_TRUE(started && stopped);
    const stdfs::path folder = store::meeting_dir(started->id);
    EXPECT_EQ(stdfs::status(store::base_dir()).permissions(), stdfs::perms::owner_all);
    EXPECT_EQ(stdfs::status(folder).permissions(), stdfs::perms::owner_all);
    for (const char* name : {"meta.json", "mic.wav", "system.wav"})
      EXPECT_EQ(stdfs::status(folder / name).permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write)
          << name;
  }
}

TEST_F(RecordingControl, StatusJsonKeepsItsMemberOrder) {
  EXPECT_EQ(
      json::to_compact(to_json(status(slot_))),
      R"({"recording":false,"seconds":0,"mic":0.0,"sys":0.0,"mic_ok":false,"sys_ok":false,"mic_silent":false,"write_error":""})");
  EXPECT_EQ(
      json::to_compact(to_json(RecordingStatus{true, 75, 0.5f, 0.25f, true, false, true, "저장 공간이 없음: mic.wav"})),
      R"({"recording":true,"seconds":75,"mic":0.5,"sys":0.25,"mic_ok":true,"sys_ok":false,"mic_silent":true,"write_error":"저장 공간이 없음: mic.wav"})");
}

TEST_F(RecordingControl, SecondsAreWholeSecondsSinceTheStart) {
  ASSERT_TRUE(start_recording(slot_, "", audio()));
  // A start 61.6 s back, without the wait; the answers must lie between the
  // whole seconds read just before and just after each call, however slowly
  // the machine runs (rounding would give 62 too early).
  std::chrono::steady_clock::time_point started;
  {
    std::lock_guard lock(slot_.mutex);
    slot_.recording->started -= 61600ms;
    started = slot_.recording->started;
  }
  auto whole_seconds = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  };
  const auto before_status = whole_seconds();
  const auto shown = status(slot_).seconds;
  const auto after_status = whole_seconds();
  EXPECT_GE(before_status, 61u);
  EXPECT_GE(shown, before_status);
  EXPECT_LE(shown, after_status);

  const auto before_stop = whole_seconds();
  auto stopped = stop_recording(slot_, nullptr);
  const auto after_stop = whole_seconds();
  ASSERT_TRUE(stopped);
  EXPECT_GE(stopped->seconds, before_stop);
  EXPECT_LE(stopped->seconds, after_stop);
}

TEST_F(RecordingControl, TitleThatCleansToNothingNamesTheFolderByTimeAlone) {
  auto started = start_recording(slot_, " /:*?\"<>| \u3000", audio());
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_TRUE(std::regex_match(started->id, kMinute)) << started->id;
  EXPECT_EQ(started->title, "");
  ASSERT_TRUE(stop_recording(slot_, nullptr));
}

TEST_F(RecordingControl, AStartNeverWritesIntoAnExistingMeetingsFolder) {
  // Taken names for this minute and the next, in case the minute turns meanwhile.
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> taken;
  for (auto when : {now, now + 1min}) {
    const std::string name = store::folder_name(when, "회의");
    for (const auto& id : {name, name + " (2)"}) {
      ASSERT_TRUE(fs::create_dirs(store::meeting_dir(id)));
      ASSERT_TRUE(fs::write_file(store::meeting_dir(id) / "mic.wav", "earlier meeting"));
      taken.push_back(id);
    }
  }
  auto started = start_recording(slot_, "회의", audio());
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_TRUE(started->id == store::folder_name(now, "회의") + " (3)" ||
              started->id == store::folder_name(now + 1min, "회의") + " (3)")
      << started->id;
  EXPECT_EQ(started->title, "회의");
  ASSERT_TRUE(stop_recording(slot_, nullptr));
  for (const auto& id : taken) EXPECT_EQ(*fs::read_file(store::meeting_dir(id) / "mic.wav"), "earlier meeting");
  EXPECT_EQ(store::read_meta(started->id)->id, started->id);
}

TEST_F(RecordingControl, FailedStartLeavesNoRecordingAndNoMeta) {
  auto failed = start_recording(slot_, "회의", audio(FakeDevice{.present = false}, FakeDevice{.present = false}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "마이크 녹음 안 됨: 장치 없음 · 시스템 소리 녹음 안 됨: 장치 없음");
  EXPECT_EQ(status(slot_), RecordingStatus{});
  EXPECT_FALSE(is_recording(slot_));
  const auto names = folders();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(stdfs::is_empty(store::meeting_dir(names[0])));
  EXPECT_TRUE(store::list_meta().empty());

  auto next = start_recording(slot_, "회의", audio());
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_NE(next->id, names[0]);
  ASSERT_TRUE(stop_recording(slot_, nullptr));
}

TEST_F(RecordingControl, SleepIsHeldOffFromStartToStop) {
  platform::testing::FakeLogind logind;
  ASSERT_TRUE(start_recording(slot_, "회의", audio()));
  // The "block" lock, and the "delay" lock that a sleep all the same waits for.
  ASSERT_EQ(logind.requests().size(), 2u);
  EXPECT_EQ(logind.requests()[0].mode, "block");
  EXPECT_EQ(logind.requests()[1].mode, "delay");
  EXPECT_TRUE(logind.held(0, 200ms));
  EXPECT_TRUE(logind.held(1, 200ms));
  ASSERT_TRUE(stop_recording(slot_, nullptr));
  EXPECT_FALSE(logind.held(0, 30s));  // answers as soon as the hold ends
  EXPECT_FALSE(logind.held(1, 30s));
}

// The first sample louder than a marker's edge at or after `from`; -1 when none.
long marker_onset(const std::vector<std::int16_t>& samples, std::size_t from) {
  for (std::size_t i = from; i < samples.size(); ++i)
    if (std::abs(samples[i]) > 8000) return static_cast<long>(i);
  return -1;
}

TEST_F(RecordingControl, ASleepFindsBothFilesAndTheRecordOnDiskAndTheRecordingGoesOnAfterTheWake) {
  platform::testing::FakeLogind logind;
  testing::PulseServer server(testing::kStandardDevices);
  const auto marker = home_.root() / "marker.wav";
  ASSERT_EQ(testing::shell("sox -n -r 48000 -c 1 -b 16 '" + marker.string() + "' synth 0.15 sine 1000 vol 0.9"), 0);
  auto play_marker = [&] {
    auto mic = server.play(marker, "micsink");
    auto system = server.play(marker, "spk");
    EXPECT_EQ(mic.wait(), 0);
    EXPECT_EQ(system.wait(), 0);
  };
  auto started = start_recording(slot_, "잠자기", platform::make_pulse_audio_host());
  ASSERT_TRUE(started) << started.error().text();
  const auto began = std::chrono::steady_clock::now();
  std::shared_ptr<CaptureStats> stats;
  {
    std::lock_guard lock(slot_.mutex);
    stats = slot_.recording->recorder.stats();
  }
  auto grown = [&](std::size_t source, std::uint64_t samples) {
    const std::uint64_t from = stats->samples_written[source].load();
    return support::eventually([&] { return stats->samples_written[source].load() >= from + samples; }, 30s);
  };
  ASSERT_TRUE(grown(0, 16000));
  ASSERT_TRUE(grown(1, 16000));
  play_marker();
  ASSERT_TRUE(grown(0, 16000));
  ASSERT_TRUE(grown(1, 16000));

  // Going to sleep: logind may go ahead once the delay lock is let go.
  logind.prepare_for_sleep(true);
  const auto asleep = std::chrono::steady_clock::now();
  ASSERT_FALSE(logind.held(1, 5000ms));
  // While "asleep" both files are complete as they stand, and the record has the seconds so far.
  const auto folder = store::meeting_dir(started->id);
  for (const char* name : {"mic.wav", "system.wav"}) {
    const auto raw = testing::read_raw(folder / name);
    ASSERT_GE(raw.bytes.size(), audio::kHeaderBytes) << name;
    EXPECT_EQ(raw.riff_size(), 36 + raw.data_size()) << name;
    EXPECT_EQ(raw.bytes.size(), audio::kHeaderBytes + raw.data_size()) << name;
    EXPECT_GE(raw.data_size(), 2u * 32000) << name;
    const auto samples = testing::read_with_sndfile(folder / name).samples;
    EXPECT_GE(marker_onset(samples, 0), 0) << name << " lacks the marker played before the sleep";
  }
  const auto meta = store::read_meta(started->id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, "recording");
  EXPECT_GE(meta->seconds, 2u);
  // Two seconds "asleep" (the audio server plays on meanwhile: nothing of it is recorded).
  ASSERT_TRUE(support::eventually([&] { return std::chrono::steady_clock::now() - asleep >= 2s; }, 30s));
  logind.prepare_for_sleep(false);
  const auto woke = std::chrono::steady_clock::now();
  // Ready for the next sleep: a new delay lock.
  ASSERT_TRUE(support::eventually([&] { return logind.requests().size() == 3u; }, 30s));
  EXPECT_TRUE(logind.held(2, 200ms));
  ASSERT_TRUE(grown(0, 16000));
  ASSERT_TRUE(grown(1, 16000));
  play_marker();
  ASSERT_TRUE(grown(0, 16000));
  ASSERT_TRUE(grown(1, 16000));

  auto stopped = stop_recording(slot_, nullptr);
  ASSERT_TRUE(stopped) << stopped.error().text();
  const auto ended = std::chrono::steady_clock::now();
  const std::regex slept(R"(컴퓨터가 잠든 동안 녹음 멈춤: \d\d:\d\d부터 \d+초)");
  EXPECT_EQ(std::count_if(stopped->warnings.begin(), stopped->warnings.end(),
                          [&](const std::string& warning) { return std::regex_match(warning, slept); }),
            1)
      << fmt::format("{}", fmt::join(stopped->warnings, " | "));
  const auto mic = testing::read_with_sndfile(folder / "mic.wav").samples;
  const auto system = testing::read_with_sndfile(folder / "system.wav").samples;
  // Nothing stands for the time asleep: both files hold the time awake.
  auto samples_in = [](std::chrono::steady_clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) * 16;
  };
  const double awake = samples_in((asleep - began) + (ended - woke));
  EXPECT_LE(static_cast<double>(mic.size()), awake + 16000 / 2);
  EXPECT_NEAR(static_cast<double>(mic.size()), static_cast<double>(system.size()), 800);
  // Both markers at the same place in both files.
  std::size_t mic_from = 0, system_from = 0;
  for (int i = 0; i < 2; ++i) {
    const long in_mic = marker_onset(mic, mic_from), in_system = marker_onset(system, system_from);
    ASSERT_GE(in_mic, 0);
    ASSERT_GE(in_system, 0);
    EXPECT_NEAR(in_mic, in_system, 800) << "marker " << i;
    mic_from = static_cast<std::size_t>(in_mic) + 8000;
    system_from = static_cast<std::size_t>(in_system) + 8000;
  }
}

TEST_F(RecordingControl, RecordsTheRealServerAndShowsItsLevels) {
  testing::PulseServer server(testing::kStandardDevices);
  const auto tone = home_.root() / "tone.wav";
  ASSERT_EQ(testing::shell("sox -n -r 44100 -c 2 -b 16 '" + tone.string() + "' synth 4 sine 700 vol 0.5"), 0);

  auto started = start_recording(slot_, "실제 장치", platform::make_pulse_audio_host());
  ASSERT_TRUE(started) << started.error().text();
  const auto first = status(slot_);
  EXPECT_TRUE(first.mic_ok);
  EXPECT_TRUE(first.sys_ok);

  auto playing = server.play(tone, "spk");
  float loudest = 0;
  (void)support::eventually(
      [&] {
        const auto now = status(slot_);
        EXPECT_LE(now.sys, 0.51f);
        EXPECT_LT(now.mic, 0.01f);  // nothing plays into the microphone
        loudest = std::max(loudest, now.sys);
        return loudest >= 0.49f;
      },
      30s, 100ms);
  EXPECT_GE(loudest, 0.49f);
  playing.stop();
  // A fresh server may take a while before the microphone delivers too.
  auto written = [&](AudioSource source) {
    std::lock_guard lock(slot_.mutex);
    return slot_.recording->recorder.stats()->samples_written[index(source)].load();
  };
  (void)support::eventually([&] { return written(AudioSource::Mic) != 0 && written(AudioSource::System) != 0; }, 30s,
                            10ms);

  auto stopped = stop_recording(slot_, nullptr);
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_TRUE(stopped->warnings.empty());
  for (const char* file : {"mic.wav", "system.wav"}) {
    const auto raw = testing::read_raw(store::meeting_dir(stopped->id) / file);
    EXPECT_EQ(raw.riff_size(), 36 + raw.data_size()) << file;
    EXPECT_EQ(raw.bytes.size(), audio::kHeaderBytes + raw.data_size()) << file;
    EXPECT_GT(raw.data_size(), 0u) << file;
  }
}

}  // namespace
}  // namespace corvalen::record
