// Cutting a two-hour meeting: two recordings of 115,200,000 samples each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process/chunking.h"

namespace corvalen::process {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kTwoHours = 115'200'000;

double peak_rss_megabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A meeting folder with mic.wav and system.wav, made once for all benchmarks
// and removed at exit. One chunk's worth of noise is generated and written
// repeatedly, with every fifth chunk of system.wav silent, so that both the
// kept and the dropped path are taken.
class TwoHourMeeting {
 public:
  static const TwoHourMeeting& get() {
    static const TwoHourMeeting meeting;
    return meeting;
  }
  const stdfs::path& folder() const { return folder_; }

 private:
  TwoHourMeeting() {
    std::string pattern = (stdfs::temp_directory_path() / "chunking-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    std::vector<std::int16_t> noise(kChunkSamples);
    std::uint32_t state = 12345;
    for (auto& sample : noise) {
      state = state * 1664525u + 1013904223u;
      sample = static_cast<std::int16_t>(static_cast<int>(state >> 16) % 4000 - 2000);
    }
    const std::vector<std::int16_t> silence(kChunkSamples, 0);
    write(folder_ / "mic.wav", noise, noise);
    write(folder_ / "system.wav", noise, silence);
  }
  ~TwoHourMeeting() { stdfs::remove_all(folder_); }

  static void write(const stdfs::path& path, const std::vector<std::int16_t>& loud,
                    const std::vector<std::int16_t>& every_fifth) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) std::abort();
    const std::string header = audio::header(audio::data_bytes(kTwoHours));
    if (::write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) std::abort();
    for (std::size_t k = 0; k < kTwoHours / kChunkSamples; ++k) {
      const auto& samples = k % 5 == 4 ? every_fifth : loud;
      const std::size_t bytes = 2 * samples.size();
      if (::write(fd, samples.data(), bytes) != static_cast<ssize_t>(bytes)) std::abort();
    }
    ::close(fd);
  }

  stdfs::path folder_;
};

void BM_MakeChunksTwoHourMeeting(benchmark::State& state) {
  const auto& meeting = TwoHourMeeting::get();
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto mic = make_chunks(meeting.folder(), ChunkSource::Mic).value();
    auto system = make_chunks(meeting.folder(), ChunkSource::System).value();
    chunks = mic.size() + system.size();
    benchmark::DoNotOptimize(mic.data());
    benchmark::DoNotOptimize(system.data());
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["peak_rss_MB"] = peak_rss_megabytes();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * 2 * kTwoHours);
}
BENCHMARK(BM_MakeChunksTwoHourMeeting)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Every chunk's bytes made one after another, as uploads would, each dropped
// before the next: memory stays at about one chunk.
void BM_WavBytesOfEveryChunk(benchmark::State& state) {
  const auto& meeting = TwoHourMeeting::get();
  auto chunks = make_meeting_chunks(meeting.folder()).value();
  for (auto _ : state) {
    for (const auto& chunk : chunks) {
      auto wav = chunk.wav();
      if (!wav) state.SkipWithError(wav.error().text().c_str());
      benchmark::DoNotOptimize(wav->data());
    }
  }
  state.counters["chunks"] = static_cast<double>(chunks.size());
  state.counters["peak_rss_MB"] = peak_rss_megabytes();
}
BENCHMARK(BM_WavBytesOfEveryChunk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalen::process
