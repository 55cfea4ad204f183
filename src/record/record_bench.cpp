// Costs of recording: the writer's conversion and file output, the audio
// callback per buffer, and the whole process while both sources record from
// a real PulseAudio server for a minute.
//
//   tools/test-env build/src/record/record_bench
//   tools/test-env build/src/record/record_bench --benchmark_filter=Writer

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "audio/wav.h"
#include "platform/audio_input.h"
#include "record/capture.h"
#include "record/sample_callback.h"
#include "record/sample_queue.h"
#include "record/wav_writer.h"
#include "support/test_pulse.h"

namespace corvalen::record {
namespace {

namespace stdfs = std::filesystem;

// A temporary folder for the files written, removed at exit.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (stdfs::temp_directory_path() / "corvalen-bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    stdfs::remove_all(path_, ignored);
  }
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

const stdfs::path& bench_dir() {
  static const BenchDir dir;
  return dir.path();
}

// 48 kHz stereo float in 10 ms blocks into a real file; counters give audio
// seconds per CPU second ("x_realtime").
void BM_WriterConverts48kHzStereo(benchmark::State& state) {
  constexpr std::size_t kFrames = 480;
  std::vector<float> block(kFrames * 2);
  for (std::size_t i = 0; i < kFrames; ++i)
    block[2 * i] = block[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
  stdfs::remove(bench_dir() / "writer.wav");  // the writer makes a new file only
  auto writer = MonoWavWriter::create(bench_dir() / "writer.wav", 2, 48000);
  if (!writer) {
    state.SkipWithError(writer.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto stored = writer->write(block);
    benchmark::DoNotOptimize(stored);
  }
  (void)writer->finish();
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.01, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_WriterConverts48kHzStereo);

// One 20 ms buffer of 48 kHz stereo float samples, the format the app always
// asks the server for, through the data callback (the writer's side drains
// the queue on its own thread).
void BM_DataCallbackPerBuffer(benchmark::State& state) {
  auto [sender, receiver] = make_sample_queue();
  std::thread drain([receiver = std::move(receiver)]() mutable {
    while (receiver.receive()) {
    }
  });
  auto stats = std::make_shared<CaptureStats>();
  auto callback = make_data_callback(platform::SampleFormat::F32, std::move(sender), stats, AudioSource::System);
  std::vector<float> buffer(1920);
  for (std::size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i / 2) / 48000.0));
  const platform::SampleSlice slice{platform::SampleFormat::F32,
                                    {reinterpret_cast<const std::byte*>(buffer.data()), buffer.size() * sizeof(float)}};
  for (auto _ : state) callback(slice);
  callback = nullptr;
  drain.join();
}
BENCHMARK(BM_DataCallbackPerBuffer);

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The premise of a figure taken while recording: both sources ran to the end
// without a warning and stored about twice the time measured (two files).
bool recording_happened(bool both_ok, const std::vector<std::string>& warnings, double stored_seconds,
                        double wall_seconds) {
  return both_ok && warnings.empty() && std::abs(stored_seconds - 2 * wall_seconds) <= 0.05 * 2 * wall_seconds;
}

// Both sources from a private server (speakers 48 kHz stereo, microphone
// 48 kHz mono float) with sound playing into both, for 60 s. "cpu_percent"
// is this process's CPU time (every thread: PulseAudio client threads,
// capture, writers) over the minute, in percent of one core.
void BM_RecordBothSourcesForAMinute(benchmark::State& state) {
  const auto seconds = static_cast<int>(state.range(0));
  testing::PulseServer server(
      "load-module module-null-sink sink_name=spk rate=48000 channels=2\n"
      "load-module module-null-sink sink_name=micsink rate=48000 channels=1\n"
      "load-module module-remap-source master=micsink.monitor source_name=mic format=float32le rate=48000 "
      "channels=1 channel_map=mono\n"
      "set-default-sink spk\nset-default-source mic\n");
  const auto tone = bench_dir() / "tone.wav";
  const auto voice = bench_dir() / "voice.wav";
  const std::string length = std::to_string(seconds + 5);
  testing::shell("sox -n -r 48000 -c 2 -b 16 '" + tone.string() + "' synth " + length + " sine 1000 vol 0.5");
  testing::shell("sox -n -r 48000 -c 1 -b 16 '" + voice.string() + "' synth " + length + " pinknoise vol 0.3");

  for (auto _ : state) {
    auto recorder = start_capture(bench_dir() / "meeting", platform::make_pulse_audio_host());
    if (!recorder) {
      state.SkipWithError(recorder.error().text().c_str());
      return;
    }
    auto playing = server.play(tone, "spk");
    auto talking = server.play(voice, "micsink");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the server settles

    const auto wall_before = std::chrono::steady_clock::now();
    const double cpu_before = process_cpu_seconds();
    const auto written_before = recorder->stats()->samples_written[0] + recorder->stats()->samples_written[1];
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const auto written = recorder->stats()->samples_written[0] + recorder->stats()->samples_written[1] - written_before;
    const bool both_ok = recorder->stats()->ok[0] && recorder->stats()->ok[1];

    const auto warnings = recorder->stop();
    const double stored = static_cast<double>(written) / audio::kSampleRate;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_seconds"] = cpu;
    state.counters["audio_seconds_stored"] = stored;
    // A source that stopped costs less and would flatter the figure: it
    // counts only when both sources stored about the whole time.
    if (!recording_happened(both_ok, warnings, stored, wall)) {
      state.SkipWithError(fmt::format("not a recording of both sources: ok {}, warnings [{}], {:.1f} s of audio "
                                      "stored in {:.1f} s",
                                      both_ok, fmt::join(warnings, "; "), stored, wall)
                              .c_str());
      return;
    }
  }
}
BENCHMARK(BM_RecordBothSourcesForAMinute)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace corvalen::record
