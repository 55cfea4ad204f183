// A whole processing run of a two-hour meeting (two recordings of 115,200,000
// samples each, 116 loud chunks) against the fake backend on 127.0.0.1, and
// the run's peak resident memory.
//
// The run is measured in a process of its own: this benchmark starts its own
// executable again with CORVALEN_DRIVER_BENCH_URL set, and that child runs
// process_meeting before main(), writes its own peak memory (VmHWM) and exits.
// That peak holds nothing of the other benchmarks or of the server, which stay
// in the parent.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/runtime.h"
#include "fake_backend/fake_backend.h"
#include "platform/keyring.h"
#include "process/chunking.h"
#include "process/driver.h"
#include "store/meta.h"
#include "support/memory_keyring.h"
#include "support/process_fixtures.h"
#include "support/temp_home.h"

extern char** environ;

namespace corvalen::process {
namespace {

constexpr std::size_t kTwoHours = 115'200'000;
constexpr const char* kMeetingId = "2026-03-10 0900 주간 회의";
constexpr std::int16_t kMicMark = 7777;  // first sample of every microphone chunk
constexpr std::int16_t kSystemMark = -7777;

// This process's peak resident memory in kB (VmHWM), 0 when unknown. It
// belongs to the process's own memory image: after exec it holds nothing of
// the parent's (a posix_spawn child's ru_maxrss still does).
std::uint64_t own_peak_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The child's side: one run, its peak memory written to `peak_file`, then
// exit with 0 when the meeting ended "done".
int run_child(const char* url, const char* peak_file) {
  runtime::Runtime runtime;
  platform::MemoryKeyring keyring;
  (void)keyring.store("tok");
  NullEventSink events;
  process_meeting(ProcessingContext{events, keyring, url, runtime}, kMeetingId);
  const auto meta = store::read_meta(kMeetingId);
  std::ofstream(peak_file) << own_peak_kb() << "\n";
  return meta && meta->status == store::kStatusDone ? 0 : 1;
}

[[maybe_unused]] const bool child_done = [] {
  const char* url = std::getenv("CORVALEN_DRIVER_BENCH_URL");
  const char* peak_file = std::getenv("CORVALEN_DRIVER_BENCH_PEAK");
  if (url && peak_file) ::_exit(run_child(url, peak_file));
  return false;
}();

// Noise of about 1,150 rms, every chunk starting with its source's mark.
void write_recording(const std::filesystem::path& path, std::int16_t mark, std::uint32_t seed) {
  std::vector<std::int16_t> block(kChunkSamples);
  for (auto& sample : block) {
    seed = seed * 1664525u + 1013904223u;
    sample = static_cast<std::int16_t>(static_cast<int>(seed >> 16) % 4000 - 2000);
  }
  block[0] = mark;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) std::abort();
  auto put = [fd](const void* data, std::size_t size) {
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  };
  const std::string header = audio::header(audio::data_bytes(kTwoHours));
  put(header.data(), header.size());
  for (std::size_t written = 0; written < kTwoHours; written += kChunkSamples) {
    put(block.data(), std::min(kChunkSamples, kTwoHours - written) * sizeof(std::int16_t));
  }
  ::close(fd);
}

// Thirty segments per chunk, one every four seconds, worded per source.
std::string transcription(bool system, int serial) {
  std::string segments;
  for (int i = 0; i < 30; ++i) {
    if (i > 0) segments += ",";
    const std::string text =
        system ? fmt::format("네 그 부분은 저희 팀에서 검토한 뒤에 다시 말씀드리겠습니다 {}", serial)
               : fmt::format("오늘 회의에서는 다음 분기 예산과 일정에 대해 이야기하겠습니다 {}", serial);
    segments += fmt::format(R"({{"start":{},"end":{},"text":"{}"}})", 4 * i + 0.5, 4 * i + 3.5, text);
  }
  return R"({"segments":[)" + segments + "]}";
}

void BM_ProcessTwoHourMeeting(benchmark::State& state) {
  platform::TempHome home;
  store::Meta meta;
  meta.id = kMeetingId;
  meta.title = "주간 회의";
  meta.started = "2026-03-10T09:00:00+09:00";
  meta.seconds = 7200;
  meta.status = std::string(store::kStatusProcessing);
  store::write_meta(meta);
  write_recording(store::meeting_dir(kMeetingId) / "mic.wav", kMicMark, 1);
  write_recording(store::meeting_dir(kMeetingId) / "system.wav", kSystemMark, 2);

  auto server = std::move(*fake::FakeBackend::start());
  server->keep_bodies(fake::KeepBodies::No);
  server->script("/glossary", {{.body = "벨마퀸트, 회의록", .content_type = "text/plain"}});
  server->script("/summarize", {{.body = R"({"markdown":"# 주간 회의\n\n## 할 일\n- 예산 검토\n"})"}});
  std::atomic<int> serial = 0;
  server->handle("/transcribe", [&serial](const fake::Request& request) {
    const bool system = test::first_sample(request.body) == kSystemMark;
    return fake::Reply{.body = transcription(system, serial++)};
  });

  double peak_mb = 0;
  const auto peak_file = home.root() / "peak_kb";
  for (auto _ : state) {
    ::setenv("CORVALEN_DRIVER_BENCH_URL", server->url().c_str(), 1);
    ::setenv("CORVALEN_DRIVER_BENCH_PEAK", peak_file.c_str(), 1);
    pid_t child = 0;
    char* argv[] = {const_cast<char*>("/proc/self/exe"), nullptr};
    const int spawned = ::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ);
    ::unsetenv("CORVALEN_DRIVER_BENCH_URL");
    ::unsetenv("CORVALEN_DRIVER_BENCH_PEAK");
    if (spawned != 0) {
      state.SkipWithError("cannot start the measured process");
      break;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the processing run did not end in \"done\"");
      break;
    }
    std::uint64_t peak_kb = 0;
    std::ifstream(peak_file) >> peak_kb;
    if (peak_kb == 0) {
      state.SkipWithError("the processing run could not read its peak memory");
      break;
    }
    peak_mb = static_cast<double>(peak_kb) / 1024.0;
  }
  state.counters["peak_rss_MB"] = peak_mb;
  state.counters["uploads"] = static_cast<double>(server->requests("/transcribe").size());
}
BENCHMARK(BM_ProcessTwoHourMeeting)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace corvalen::process
