#include "record/capture.h"

#include <pthread.h>

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/fs.h"
#include "record/sample_callback.h"
#include "record/wav_writer.h"
#include "store/meta.h"

namespace corvalen::record {

std::string_view source_name(AudioSource source) { return source == AudioSource::Mic ? "Mic" : "System"; }

std::string_view source_file(AudioSource source) {
  return source == AudioSource::Mic ? store::kMicFileName : store::kSystemFileName;
}

std::string_view source_label(AudioSource source) { return source == AudioSource::Mic ? "마이크" : "시스템 소리"; }

namespace {

constexpr std::string_view kDeviceTimeout = "오디오 장치가 응답하지 않습니다";

// The system keeps at most 15 bytes of a thread's name; longer names are cut
// there rather than refused.
void name_this_thread(std::string_view name) {
  const std::string kept(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

// Starts `body` on a new thread; its result (or its crash, as an exception)
// arrives through the future. Fails with the system's text.
template <typename R, typename Body>
Result<std::pair<std::thread, std::future<R>>> spawn(Body body) {
  std::packaged_task<R()> task(std::move(body));
  std::future<R> result = task.get_future();
  try {
    return std::pair{std::thread(std::move(task)), std::move(result)};
  } catch (const std::system_error& error) {
    return fail(errno_error(error.code().value()));
  }
}

// The report of the capture thread to start_capture.
struct ReadyReport {
  std::optional<std::string> failure;  // nothing: at least one source runs
};

struct Writer {
  std::thread thread;
  std::future<Result<void>> result;
};

struct RunningSource {
  std::unique_ptr<platform::InputStream> stream;
  Writer writer;
};

Result<Writer> start_writer(AudioSource source, SampleReceiver queue, std::filesystem::path path,
                            const platform::StreamConfig& config, std::shared_ptr<CaptureStats> stats) {
  auto [thread, result] = TRY(spawn<Result<void>>(
      [source, queue = std::move(queue), path = std::move(path), channels = config.channels,
       rate = config.sample_rate, stats = std::move(stats)]() mutable {
        name_this_thread(fmt::format("corvalen-write-{}", source_name(source)));
        return run_writer(std::move(queue), path, channels, rate, stats->samples_written[index(source)]);
      }));
  return Writer{std::move(thread), std::move(result)};
}

platform::ErrorCallback error_callback(AudioSource source) {
  return [source](const std::string& text) {
    // One formatted write, so that lines of both sources never interleave.
    const std::string line = fmt::format("[{}] {}\n", source_name(source), text);
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
}

// Opens and starts one source. On failure nothing of it is left running: a
// stream is destroyed, a writer is detached after its queue has been closed,
// so it finishes a file with a header and no samples.
Result<RunningSource> start_source(AudioSource source, platform::AudioHost& audio,
                                   const std::filesystem::path& folder, const std::shared_ptr<CaptureStats>& stats) {
  const bool mic = source == AudioSource::Mic;
  auto device = TRY(mic ? audio.default_input_device() : audio.default_output_device());
  if (!device) return fail("장치 없음");
  const platform::StreamConfig config = TRY(mic ? device->default_input_config() : device->default_output_config());

  auto [sender, receiver] = make_sample_queue();
  Writer writer = TRY(start_writer(source, std::move(receiver), folder / source_file(source), config, stats));
  auto give_up = [&writer](Error error) {
    writer.thread.detach();
    return fail(std::move(error));
  };

  auto on_data = make_data_callback(config.format, std::move(sender), stats, source);
  if (!on_data) return give_up(Error(fmt::format("지원하지 않는 형식 {}", platform::short_name(config.format))));
  auto stream = device->open_input(config, std::move(*on_data), error_callback(source));
  if (!stream) return give_up(std::move(stream).error());
  if (auto started = (*stream)->start(); !started) {
    stream->reset();
    return give_up(std::move(started).error());
  }
  return RunningSource{std::move(*stream), std::move(writer)};
}

std::string join_warnings(const std::vector<std::string>& warnings) {
  std::string joined;
  for (const auto& warning : warnings) {
    if (!joined.empty()) joined += " · ";
    joined += warning;
  }
  return joined;
}

std::vector<std::string> run_capture(Channel<ReadyReport>::Sender ready, Channel<StopRequest>::Receiver stop,
                                     std::filesystem::path folder, std::shared_ptr<platform::AudioHost> audio,
                                     std::shared_ptr<CaptureStats> stats) {
  name_this_thread("corvalen-capture");
  std::vector<std::string> warnings;
  std::vector<RunningSource> running;
  for (AudioSource source : kAudioSources) {
    auto started = start_source(source, *audio, folder, stats);
    if (!started) {
      warnings.push_back(fmt::format("{} 녹음 안 됨: {}", source_label(source), started.error().text()));
      continue;
    }
    running.push_back(std::move(*started));
    stats->ok[index(source)].store(true, std::memory_order_release);
  }

  if (running.empty()) {
    ready.send(ReadyReport{join_warnings(warnings)});
    return warnings;
  }
  ready.send(ReadyReport{});
  stop.receive();

  // Destroying a stream destroys its callbacks and with them the queue's
  // sending end, so its writer drains the queue and finishes the file.
  for (auto& source : running) source.stream.reset();
  for (auto& source : running) {
    source.writer.thread.join();
    try {
      if (auto written = source.writer.result.get(); !written)
        warnings.push_back(fmt::format("파일 쓰기: {}", written.error().text()));
    } catch (...) {
      warnings.push_back("파일 쓰기 스레드가 멈췄습니다");
    }
  }
  return warnings;
}

}  // namespace

Recorder::Recorder(Channel<StopRequest>::Sender stop, std::shared_ptr<CaptureStats> stats, std::thread thread,
                   std::future<std::vector<std::string>> warnings)
    : stop_(std::move(stop)), stats_(std::move(stats)), thread_(std::move(thread)), warnings_(std::move(warnings)) {}

Recorder::~Recorder() {
  stop_.close();
  if (thread_.joinable()) thread_.detach();
}

std::vector<std::string> Recorder::stop() {
  if (!thread_.joinable()) return {};
  stop_.send(StopRequest{});
  stop_.close();
  thread_.join();
  try {
    return warnings_.get();
  } catch (...) {
    return {};
  }
}

Result<Recorder> start_capture(const std::filesystem::path& folder, std::shared_ptr<platform::AudioHost> audio) {
  TRY_VOID(fs::create_dirs(folder));
  auto stats = std::make_shared<CaptureStats>();
  auto [stop_sender, stop_receiver] = Channel<StopRequest>::make();
  auto [ready_sender, ready_receiver] = Channel<ReadyReport>::make();

  auto [thread, warnings] = TRY(spawn<std::vector<std::string>>(
      [ready = std::move(ready_sender), stop = std::move(stop_receiver), folder, audio = std::move(audio),
       stats]() mutable {
        // Moved into the call, so that the ready queue closes as soon as the
        // thread ends, also when it crashes.
        return run_capture(std::move(ready), std::move(stop), std::move(folder), std::move(audio), std::move(stats));
      }));

  auto report = ready_receiver.receive_for(kStartLimit);
  if (!report) {
    // The thread may still be stuck in a device call. The stop queue closes
    // on return, so once it gets past that call it shuts down at once.
    thread.detach();
    return fail(std::string(kDeviceTimeout));
  }
  if (report->failure) {
    thread.join();
    return fail(std::move(*report->failure));
  }
  return Recorder(std::move(stop_sender), std::move(stats), std::move(thread), std::move(warnings));
}

}  // namespace corvalen::record
