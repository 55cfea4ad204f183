#include "record/capture.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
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

void WriteFailure::set(std::string text) {
  std::lock_guard lock(mutex_);
  if (text_.empty()) text_ = std::move(text);
}

std::string WriteFailure::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

namespace {

constexpr std::string_view kDeviceTimeout = "오디오 장치가 응답하지 않습니다";
constexpr std::string_view kNoDevice = "장치 없음";
// The failure of a stream that stopped delivering without a report.
constexpr std::string_view kStalled = "소리 데이터가 안 들어옴";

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

using EventSender = Channel<CaptureEvent>::Sender;
using EventReceiver = Channel<CaptureEvent>::Receiver;

// How often a capture with a source down (or without a device watch) looks
// for its devices again; a watch that works makes it react at once.
constexpr std::chrono::seconds kRetryInterval{1};
// A capture with everything running still looks now and then, in case the
// audio system dropped a notice.
constexpr std::chrono::seconds kCheckInterval{30};
// How long a sleep waits for the writers to have their files on disk: logind
// gives a delay lock 5 s by default.
constexpr std::chrono::milliseconds kSyncLimit{3'000};

struct Writer {
  std::thread thread;
  std::future<Result<void>> result;
};

// One recorded source while the capture thread runs it.
struct Source {
  AudioSource which = AudioSource::Mic;
  // What the writer was started with; every later stream asks for the same.
  platform::StreamConfig config;
  // Shared by the source's streams, one after the other; the queue closes
  // when the last holder lets go.
  std::shared_ptr<SampleSender> sender;
  Writer writer;
  std::unique_ptr<platform::InputStream> stream;  // null while the source is down
  std::string device_id;
  std::uint64_t stream_number = 0;
  // No device at the start: no writer, no file and no stream yet.
  bool pending = false;
  // The last stream stopped delivering: ok waits for the next one's first block.
  bool stalled = false;
  // The silent episode under way: its start on the monotonic clock, or 0.
  std::int64_t silent_since_ns = 0;
};

Result<Writer> start_writer(AudioSource source, SampleReceiver queue, std::filesystem::path path,
                            const platform::StreamConfig& config, std::shared_ptr<CaptureStats> stats) {
  auto [thread, result] =
      TRY(spawn<Result<void>>([source, queue = std::move(queue), path = std::move(path), channels = config.channels,
                               rate = config.sample_rate, stats = std::move(stats)]() mutable {
        name_this_thread(fmt::format("corvalen-write-{}", source_name(source)));
        auto written = run_writer(std::move(queue), path, channels, rate, stats->samples_written[index(source)],
                                  &stats->synced[index(source)]);
        if (!written) stats->write_failure[index(source)].set(write_failure_text(written.error()));
        return written;
      }));
  return Writer{std::move(thread), std::move(result)};
}

platform::ErrorCallback error_callback(AudioSource source, std::uint64_t stream, const EventSender& events) {
  auto sender = std::make_shared<EventSender>(events.clone());
  return [source, stream, sender](const std::string& text) {
    // One formatted write, so that lines of both sources never interleave.
    const std::string line = fmt::format("[{}] {}\n", source_name(source), text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    sender->send(CaptureEvent{CaptureEvent::Kind::StreamFailed, source, stream, text});
  };
}

Result<std::unique_ptr<platform::AudioDevice>> default_device(platform::AudioHost& audio, AudioSource source) {
  return source == AudioSource::Mic ? audio.default_input_device() : audio.default_output_device();
}

// Opens (but does not start) a stream of `source` on `device` in the source's
// configuration, numbered `number` for its failure reports.
Result<std::unique_ptr<platform::InputStream>> open_stream(const Source& source, platform::AudioDevice& device,
                                                           const std::shared_ptr<CaptureStats>& stats,
                                                           const EventSender& events, std::uint64_t number) {
  const platform::StreamConfig& config = source.config;
  auto on_data = make_data_callback(config.format, source.sender, stats, source.which,
                                    StreamStart{config.channels, config.sample_rate});
  return device.open_input(config, std::move(on_data), error_callback(source.which, number, events));
}

// Opens and starts one source. On failure nothing of it is left running: a
// stream is destroyed, a writer is detached after its queue has been closed,
// so it finishes a file with a header and no samples.
Result<Source> start_source(AudioSource which, platform::AudioHost& audio, const std::filesystem::path& folder,
                            const std::shared_ptr<CaptureStats>& stats, const EventSender& events) {
  auto device = TRY(default_device(audio, which));
  if (!device) return fail(std::string(kNoDevice));
  Source source;
  source.which = which;
  source.config = TRY(device->config());

  auto [sender, receiver] = make_sample_queue();
  source.sender = std::make_shared<SampleSender>(std::move(sender));
  source.writer = TRY(start_writer(which, std::move(receiver), folder / source_file(which), source.config, stats));
  auto give_up = [&source](Error error) {
    source.sender.reset();
    source.writer.thread.detach();
    return fail(std::move(error));
  };

  source.stream_number = 1;
  auto stream = open_stream(source, *device, stats, events, source.stream_number);
  // Its track starts with the recording.
  stats->tracks[index(which)] = TrackClock(source.config.sample_rate, true);
  stats->stream_started_ns[index(which)].store(monotonic_ns(), std::memory_order_release);
  if (!stream) return give_up(std::move(stream).error());
  if (auto started = (*stream)->start(); !started) {
    stream->reset();
    return give_up(std::move(started).error());
  }
  source.stream = std::move(*stream);
  source.device_id = device->id();
  return source;
}

// Starts a source that had no device at the start on `device`: the queue and
// the stream first, the writer (and with it the file) only once the stream
// runs, so a device that refuses leaves nothing behind and is tried again.
// Its track starts with the recording: the first block comes with the
// silence since then.
Result<void> start_late_source(Source& source, platform::AudioDevice& device, const std::filesystem::path& folder,
                               const std::shared_ptr<CaptureStats>& stats, const EventSender& events) {
  source.config = TRY(device.config());
  auto [sender, receiver] = make_sample_queue();
  source.sender = std::make_shared<SampleSender>(std::move(sender));
  auto give_up = [&source](Error error) {
    source.sender.reset();
    return fail(std::move(error));
  };
  const std::uint64_t number = source.stream_number + 1;
  auto stream = open_stream(source, device, stats, events, number);
  if (!stream) return give_up(std::move(stream).error());
  stats->tracks[index(source.which)] = TrackClock(source.config.sample_rate, false);
  stats->stream_started_ns[index(source.which)].store(monotonic_ns(), std::memory_order_release);
  if (auto started = (*stream)->start(); !started) {
    stream->reset();
    return give_up(std::move(started).error());
  }
  auto writer =
      start_writer(source.which, std::move(receiver), folder / source_file(source.which), source.config, stats);
  if (!writer) {
    stream->reset();
    return give_up(std::move(writer).error());
  }
  source.writer = std::move(*writer);
  source.stream = std::move(*stream);
  source.stream_number = number;
  source.device_id = device.id();
  source.pending = false;
  return {};
}

// "m:ss", or "h:mm:ss" from an hour on: a moment of the recording.
std::string recording_clock(std::int64_t ns) {
  const std::int64_t seconds = std::max<std::int64_t>(ns, 0) / 1'000'000'000;
  if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

// "컴퓨터가 잠든 동안 녹음 멈춤: 12:04부터 3분": when (local time) and how long.
std::string sleep_warning(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
  const std::time_t at = std::chrono::system_clock::to_time_t(from);
  std::tm local{};
  ::localtime_r(&at, &local);
  const auto seconds = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count(), 0);
  const std::string length = seconds < 60 ? fmt::format("{}초", seconds) : fmt::format("{}분", (seconds + 30) / 60);
  return fmt::format("컴퓨터가 잠든 동안 녹음 멈춤: {:02}:{:02}부터 {}", local.tm_hour, local.tm_min, length);
}

std::string join_warnings(const std::vector<std::string>& warnings) {
  std::string joined;
  for (const auto& warning : warnings) {
    if (!joined.empty()) joined += " · ";
    joined += warning;
  }
  return joined;
}

// The running part of the capture thread: follows the default devices and
// the health of the streams until stop.
class RunningCapture {
 public:
  RunningCapture(std::vector<Source> sources, platform::AudioHost& audio, std::filesystem::path folder,
                 std::shared_ptr<CaptureStats> stats, EventSender events, std::vector<std::string>& warnings,
                 CaptureTimings timings, std::int64_t started_ns)
      : sources_(std::move(sources)),
        audio_(audio),
        folder_(std::move(folder)),
        stats_(std::move(stats)),
        events_(std::move(events)),
        warnings_(warnings),
        timings_(timings),
        started_ns_(started_ns) {}

  void run(EventReceiver& receiver) {
    watch();
    // A change between the start of the streams and the start of the watch
    // sent no notice: look once now.
    look();
    for (;;) {
      bool stop = false;
      bool changed = false;
      auto event = receiver.receive_for(timings_.tick);
      // Everything that piled up is handled together: one look at the
      // devices answers a burst of notices.
      while (event) {
        if (event->kind == CaptureEvent::Kind::Stop) stop = true;
        if (event->kind == CaptureEvent::Kind::StreamFailed) failed(*event);
        if (event->kind == CaptureEvent::Kind::Sleep) sleep(*event);
        if (event->kind == CaptureEvent::Kind::Wake) wake();
        changed = true;
        event = receiver.receive_for(std::chrono::seconds(0));
      }
      if (stop) break;
      if (check_streams()) changed = true;
      if (changed || std::chrono::steady_clock::now() >= next_look_) look();
    }
    finish();
  }

 private:
  // Looks at the default devices: follows them, brings sources back. Each
  // look asks the audio system, so it is made on notices and on the
  // interval, not on every tick.
  void look() {
    if (!watch_ || watch_->broken()) watch();
    for (Source& source : sources_) follow_default(source);
    next_look_ = std::chrono::steady_clock::now() + (all_running() ? kCheckInterval : kRetryInterval);
  }

  // The watchdog: a running stream that delivers nothing is failed, a
  // microphone delivering only zeros is flagged. True when a stream was
  // failed, so the devices are looked at again at once.
  bool check_streams() {
    bool failed_any = false;
    const std::int64_t now = monotonic_ns();
    for (Source& source : sources_) {
      const std::size_t i = index(source.which);
      if (!source.stream) {
        end_silence(source);
        continue;
      }
      const std::int64_t started = stats_->stream_started_ns[i].load(std::memory_order_acquire);
      const std::int64_t delivered = std::max(stats_->last_delivery_ns[i].load(std::memory_order_relaxed), started);
      if (now - delivered >= nanoseconds(timings_.stall)) {
        source.stalled = true;
        down(source);
        note(source, std::string(kStalled));
        failed_any = true;
        continue;
      }
      if (source.stalled && delivered > started) {
        source.stalled = false;
        stats_->ok[i].store(true, std::memory_order_release);
      }
      if (source.which == AudioSource::Mic) watch_silence(source, started, now);
    }
    return failed_any;
  }

  void watch_silence(Source& source, std::int64_t stream_started, std::int64_t now) {
    const std::int64_t sound =
        std::max(stats_->last_sound_ns[index(source.which)].load(std::memory_order_relaxed), stream_started);
    if (source.silent_since_ns != 0) {
      if (sound > source.silent_since_ns) end_silence(source);
      return;
    }
    if (now - sound < nanoseconds(timings_.silence)) return;
    source.silent_since_ns = sound;
    stats_->silent[index(source.which)].store(true, std::memory_order_release);
    warnings_.push_back(fmt::format("{} 소리 없음: {}부터 0만 들어옴", source_label(source.which),
                                    recording_clock(sound - started_ns_)));
  }

  void end_silence(Source& source) {
    if (source.silent_since_ns == 0) return;
    source.silent_since_ns = 0;
    stats_->silent[index(source.which)].store(false, std::memory_order_release);
  }

  static std::int64_t nanoseconds(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  }

  bool all_running() const {
    if (!watch_ || watch_->broken()) return false;
    for (const Source& source : sources_)
      if (!source.stream) return false;
    return true;
  }

  void watch() {
    watch_.reset();
    auto sender = std::make_shared<EventSender>(events_.clone());
    auto watch = audio_.watch_devices([sender] { sender->send(CaptureEvent{CaptureEvent::Kind::DevicesChanged}); });
    if (watch) watch_ = std::move(*watch);
  }

  void note(const Source& source, const std::string& text) {
    std::string warning = fmt::format("{} 녹음 끊김: {}", source_label(source.which), text);
    if (std::find(warnings_.begin(), warnings_.end(), warning) == warnings_.end())
      warnings_.push_back(std::move(warning));
  }

  void down(Source& source) {
    source.stream.reset();
    source.device_id.clear();
    stats_->ok[index(source.which)].store(false, std::memory_order_release);
  }

  void failed(const CaptureEvent& event) {
    for (Source& source : sources_) {
      // A report from a stream that has since been replaced is old news.
      if (source.which != event.source || !source.stream || source.stream_number != event.stream) continue;
      down(source);
      note(source, event.text);
    }
  }

  // Moves the source to the current default device when that is another
  // one than it records, or brings a source that is down back. When there
  // is no default device or it cannot be opened, a running stream carries on.
  void follow_default(Source& source) {
    auto device = default_device(audio_, source.which);
    if (!device || !*device) return;
    if (source.pending) {
      if (start_late_source(source, **device, folder_, stats_, events_))
        stats_->ok[index(source.which)].store(true, std::memory_order_release);
      return;
    }
    const std::string id = (*device)->id();
    if (source.stream && id == source.device_id) return;
    const std::uint64_t number = source.stream_number + 1;
    auto opened = open_stream(source, **device, stats_, events_, number);
    if (!opened) return;
    // The stream it replaces goes first: the sample queue takes one sender
    // at a time, and the new stream delivers only once started.
    const bool was_running = source.stream != nullptr;
    source.stream.reset();
    source.stream_number = number;
    stats_->stream_started_ns[index(source.which)].store(monotonic_ns(), std::memory_order_release);
    if (auto started = (*opened)->start(); !started) {
      opened->reset();
      down(source);
      if (was_running) note(source, started.error().text());
      return;
    }
    source.stream = std::move(*opened);
    source.device_id = id;
    // After a stall the stream counts as running once it delivers.
    stats_->ok[index(source.which)].store(!source.stalled, std::memory_order_release);
  }

  // Before the computer sleeps: the callbacks stop recording, then each
  // writer gets a sync block and is waited for (boundedly: a writer that has
  // failed never answers).
  void sleep(const CaptureEvent& event) {
    if (!asleep_) {
      asleep_ = true;
      slept_at_ns_ = stats_->clock();
      slept_at_ = std::chrono::system_clock::now();
      stats_->asleep.store(true, std::memory_order_seq_cst);
      std::array<std::uint64_t, 2> wanted{};
      for (Source& source : sources_) {
        if (source.pending || !source.sender) continue;
        const std::size_t i = index(source.which);
        // A callback under way may still be sending; after it, none will.
        while (stats_->in_callback[i].load(std::memory_order_seq_cst)) std::this_thread::yield();
        wanted[i] = stats_->synced[i].load(std::memory_order_acquire) + 1;
        SampleBlock::Ptr block = SampleBlock::allocate(0);
        block->set_sync(true);
        source.sender->send(std::move(block));
      }
      const auto deadline = std::chrono::steady_clock::now() + kSyncLimit;
      for (Source& source : sources_) {
        if (source.pending || !source.sender) continue;
        const std::size_t i = index(source.which);
        while (stats_->synced[i].load(std::memory_order_acquire) < wanted[i] &&
               source.writer.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (event.done) event.done->set_value();
  }

  // After the computer woke: the time asleep leaves the meeting's clock, so
  // both tracks go on where they stopped, and the sleep is noted.
  void wake() {
    if (!asleep_) return;
    asleep_ = false;
    stats_->asleep_ns.fetch_add(stats_->clock() - slept_at_ns_, std::memory_order_acq_rel);
    stats_->asleep.store(false, std::memory_order_seq_cst);
    warnings_.push_back(sleep_warning(slept_at_, std::chrono::system_clock::now()));
  }

  void finish() {
    wake();
    watch_.reset();
    // Destroying a stream destroys its callbacks and their share of the
    // sending end.
    for (Source& source : sources_) source.stream.reset();
    // A source whose device never came has no file; the start's warning stands.
    for (const Source& source : sources_)
      if (source.pending)
        warnings_.insert(warnings_.begin(), fmt::format("{} 녹음 안 됨: {}", source_label(source.which), kNoDevice));
    std::erase_if(sources_, [](const Source& source) { return source.pending; });
    // Both files end at the same moment: the shorter track gets silence up
    // to the longer one's end, and a source that is down at the end up to now.
    std::vector<TrackEnd> ends;
    for (const Source& source : sources_) {
      const std::size_t i = index(source.which);
      ends.push_back(
          {stats_->tracks[i].rate(), stats_->tracks[i].frames(), !stats_->ok[i].load(std::memory_order_acquire)});
    }
    const std::int64_t now = stats_->clock() - stats_->started_ns - stats_->asleep_ns.load();
    const std::vector<std::uint64_t> padding = end_padding(now, ends);
    for (std::size_t k = 0; k < sources_.size(); ++k) {
      Source& source = sources_[k];
      if (padding[k] > 0) {
        SampleBlock::Ptr block = SampleBlock::allocate(0);
        block->set_gap_frames(padding[k]);
        source.sender->send(std::move(block));
      }
      source.sender.reset();  // the writer drains its queue and finishes the file
    }
    for (Source& source : sources_) {
      source.writer.thread.join();
      try {
        if (auto written = source.writer.result.get(); !written)
          warnings_.push_back(write_failure_text(written.error()));
      } catch (...) {
        warnings_.push_back("파일 쓰기 스레드가 멈췄습니다");
      }
    }
  }

  std::vector<Source> sources_;
  platform::AudioHost& audio_;
  std::filesystem::path folder_;
  std::shared_ptr<CaptureStats> stats_;
  EventSender events_;
  std::vector<std::string>& warnings_;
  CaptureTimings timings_;
  std::int64_t started_ns_;
  std::unique_ptr<platform::DeviceWatch> watch_;
  std::chrono::steady_clock::time_point next_look_;
  bool asleep_ = false;
  std::int64_t slept_at_ns_ = 0;
  std::chrono::system_clock::time_point slept_at_;
};

std::vector<std::string> run_capture(Channel<ReadyReport>::Sender ready, EventReceiver events,
                                     EventSender events_sender, std::filesystem::path folder,
                                     std::shared_ptr<platform::AudioHost> audio, std::shared_ptr<CaptureStats> stats,
                                     CaptureTimings timings) {
  name_this_thread("corvalen-capture");
  const std::int64_t started_ns = monotonic_ns();
  std::vector<std::string> warnings;
  std::vector<Source> running;
  std::vector<Source> waiting;
  for (AudioSource which : kAudioSources) {
    auto started = start_source(which, *audio, folder, stats, events_sender);
    if (!started) {
      if (started.error().text() == kNoDevice) {
        Source source;
        source.which = which;
        source.pending = true;
        waiting.push_back(std::move(source));
        // Its time line starts with the recording: the first block of its
        // first stream marks the silence since.
        stats->last_delivery_ns[index(which)].store(started_ns, std::memory_order_relaxed);
      }
      warnings.push_back(fmt::format("{} 녹음 안 됨: {}", source_label(which), started.error().text()));
      continue;
    }
    running.push_back(std::move(*started));
    stats->ok[index(which)].store(true, std::memory_order_release);
  }

  if (running.empty()) {
    ready.send(ReadyReport{join_warnings(warnings)});
    return warnings;
  }
  // A source without a device waits for one; its warning is given at stop
  // only if none came.
  for (const Source& source : waiting)
    std::erase(warnings, fmt::format("{} 녹음 안 됨: {}", source_label(source.which), kNoDevice));
  std::move(waiting.begin(), waiting.end(), std::back_inserter(running));
  ready.send(ReadyReport{});
  RunningCapture capture(std::move(running), *audio, folder, std::move(stats), std::move(events_sender), warnings,
                         timings, started_ns);
  capture.run(events);
  return warnings;
}

}  // namespace

Recorder::Recorder(Channel<CaptureEvent>::Sender events, std::shared_ptr<CaptureStats> stats, std::thread thread,
                   std::future<std::vector<std::string>> warnings)
    : events_(std::move(events)),
      stats_(std::move(stats)),
      thread_(std::move(thread)),
      warnings_(std::move(warnings)) {}

Recorder::~Recorder() {
  // The capture thread's own streams hold sending ends too, so closing ours
  // is no signal: stop is said outright.
  events_.send(CaptureEvent{CaptureEvent::Kind::Stop});
  events_.close();
  if (thread_.joinable()) thread_.detach();
}

std::vector<std::string> Recorder::stop() {
  if (!thread_.joinable()) return {};
  events_.send(CaptureEvent{CaptureEvent::Kind::Stop});
  events_.close();
  thread_.join();
  try {
    return warnings_.get();
  } catch (...) {
    return {};
  }
}

void Recorder::sleep(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> synced = done->get_future();
  CaptureEvent event{CaptureEvent::Kind::Sleep};
  event.done = std::move(done);
  if (!events_.send(std::move(event))) return;
  synced.wait_for(limit);
}

void Recorder::wake() {
  if (thread_.joinable()) events_.send(CaptureEvent{CaptureEvent::Kind::Wake});
}

Result<Recorder> start_capture(const std::filesystem::path& folder, std::shared_ptr<platform::AudioHost> audio,
                               CaptureTimings timings) {
  TRY_VOID(fs::create_dirs(folder));
  auto stats = std::make_shared<CaptureStats>();
  // The meeting's clock starts here, before any stream.
  stats->clock = timings.clock ? timings.clock : monotonic_ns;
  stats->started_ns = stats->clock();
  auto [event_sender, event_receiver] = Channel<CaptureEvent>::make();
  auto [ready_sender, ready_receiver] = Channel<ReadyReport>::make();

  auto [thread, warnings] = TRY(spawn<std::vector<std::string>>(
      [ready = std::move(ready_sender), events = std::move(event_receiver), sender = event_sender.clone(), folder,
       audio = std::move(audio), stats, timings]() mutable {
        // Moved into the call, so that the ready queue closes as soon as the
        // thread ends, also when it crashes.
        return run_capture(std::move(ready), std::move(events), std::move(sender), std::move(folder), std::move(audio),
                           std::move(stats), timings);
      }));

  auto report = ready_receiver.receive_for(kStartLimit);
  if (!report) {
    // The thread may still be stuck in a device call. Stop is given now, so
    // once it gets past that call it shuts down at once.
    event_sender.send(CaptureEvent{CaptureEvent::Kind::Stop});
    thread.detach();
    return fail(std::string(kDeviceTimeout));
  }
  if (report->failure) {
    thread.join();
    return fail(std::move(*report->failure));
  }
  return Recorder(std::move(event_sender), std::move(stats), std::move(thread), std::move(warnings));
}

}  // namespace corvalen::record
