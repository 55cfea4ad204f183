#include "record/capture.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/fs.h"
#include "log/log.h"
#include "record/capture_policy.h"
#include "record/sample_callback.h"
#include "record/wav_writer.h"
#include "store/meeting_files.h"

namespace corvalen::record {

std::string_view source_name(AudioSource source) { return source == AudioSource::Mic ? "Mic" : "System"; }

std::string_view source_file(AudioSource source) {
  return store::recording_file_name(source == AudioSource::Mic ? store::RecordingSource::Mic
                                                               : store::RecordingSource::System);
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
// The code of the start's failure for a source without a default device:
// such a source waits for one instead of being given up.
constexpr std::string_view kNoDeviceCode = "no-device";
constexpr std::string_view kCaptureCrashed = "녹음 스레드가 멈췄습니다";
constexpr std::string_view kWriterCrashed = "파일 쓰기 스레드가 멈췄습니다";

// The system keeps at most 15 bytes of a thread's name; longer names are cut
// there rather than refused.
void name_this_thread(std::string_view name) {
  const std::string kept(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

// The reason of the exception in flight, for the log.
std::string crash_reason(const std::exception_ptr& crash) {
  try {
    std::rethrow_exception(crash);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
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

// How long a sleep waits for the writers to have their files on disk: logind
// gives a delay lock 5 s by default.
constexpr std::chrono::milliseconds kSyncLimit{3'000};

struct Writer {
  std::thread thread;
  std::future<Result<void>> result;
};

// What every stream start of a recording needs.
struct CaptureContext {
  std::filesystem::path folder;
  std::shared_ptr<CaptureStats> stats;
  EventSender events;
};

// One source's plumbing while the capture thread runs it; what to do with
// it is the CapturePolicy's.
struct Source {
  AudioSource which = AudioSource::Mic;
  // What the writer was started with; every later stream asks for the same.
  platform::StreamConfig config;
  // Shared by the source's streams, one after the other; the queue closes
  // when the last holder lets go. Null while the source has no file.
  std::shared_ptr<SampleSender> sender;
  Writer writer;
  std::unique_ptr<platform::InputStream> stream;  // null while the source is down

  // Its writer runs (a source that waits for its device, or failed at the
  // start, has none).
  bool has_file() const { return sender && writer.thread.joinable(); }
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
    CaptureEvent event{CaptureEvent::Kind::StreamFailed};
    event.source = source;
    event.stream = stream;
    event.text = text;
    sender->send(std::move(event));
  };
}

Result<std::unique_ptr<platform::AudioDevice>> default_device(platform::AudioHost& audio, AudioSource source) {
  return source == AudioSource::Mic ? audio.default_input_device() : audio.default_output_device();
}

// Opens (but does not start) a stream of `source` on `device` in the source's
// configuration, numbered `number` for its failure reports.
Result<std::unique_ptr<platform::InputStream>> open_stream(const Source& source, platform::AudioDevice& device,
                                                           const CaptureContext& context, std::uint64_t number) {
  const platform::StreamConfig& config = source.config;
  auto on_data = make_data_callback(config.format, source.sender, context.stats, source.which,
                                    StreamStart{config.channels, config.sample_rate});
  return device.open_input(config, std::move(on_data), error_callback(source.which, number, context.events));
}

// Starts a source's first stream, number `number`, on `device`, with its
// queue and writer; returns when the stream was started (monotonic clock).
// With the recording the file is made first, so a source whose stream then
// fails leaves a file with a header and no samples; for a device that came
// late only once the stream runs, so one that refuses leaves nothing behind
// and is tried again. On failure nothing of it is left running: a stream is
// destroyed, a writer is detached after its queue has been closed, so it
// finishes its file.
Result<std::int64_t> start_source(Source& source, platform::AudioDevice& device, TrackStart when, std::uint64_t number,
                                  const CaptureContext& context) {
  const std::size_t i = index(source.which);
  source.config = TRY(device.config());
  auto [sender, receiver] = make_sample_queue();
  source.sender = std::make_shared<SampleSender>(std::move(sender));
  const std::filesystem::path file = context.folder / source_file(source.which);
  auto give_up = [&source](Error error) {
    source.sender.reset();
    if (source.writer.thread.joinable()) source.writer.thread.detach();
    return fail(std::move(error));
  };
  if (when == TrackStart::WithRecording) {
    auto writer = start_writer(source.which, std::move(receiver), file, source.config, context.stats);
    if (!writer) return give_up(std::move(writer).error());
    source.writer = std::move(*writer);
  }
  auto stream = open_stream(source, device, context, number);
  if (!stream) return give_up(std::move(stream).error());
  context.stats->tracks[i] = TrackClock(source.config.sample_rate, when);
  const std::int64_t started_ns = monotonic_ns();
  if (auto started = (*stream)->start(); !started) {
    stream->reset();
    return give_up(std::move(started).error());
  }
  if (when == TrackStart::Late) {
    auto writer = start_writer(source.which, std::move(receiver), file, source.config, context.stats);
    if (!writer) {
      stream->reset();
      return give_up(std::move(writer).error());
    }
    source.writer = std::move(*writer);
  }
  source.stream = std::move(*stream);
  return started_ns;
}

// Starts the source on its default device with the recording; fails with
// "장치 없음" (code kNoDeviceCode) when it has none.
Result<CapturePolicy::Initial> start_with_recording(Source& source, platform::AudioHost& audio,
                                                    const CaptureContext& context) {
  auto device = TRY(default_device(audio, source.which));
  if (!device) return fail(Error(std::string(kNoDevice)).with_code(std::string(kNoDeviceCode)));
  constexpr std::uint64_t kFirstNumber = 1;
  const std::int64_t started_ns = TRY(start_source(source, *device, TrackStart::WithRecording, kFirstNumber, context));
  return CapturePolicy::Initial{SourceState::Running, device->id(), kFirstNumber, started_ns};
}

struct Replacement {
  StartOutcome outcome = StartOutcome::NotOpened;
  std::int64_t started_ns = 0;
  std::string text{};  // NotStarted: the library's text
};

// Replaces the source's stream (if any) by stream `number` on `device`;
// the writer carries on. The new stream is opened first, so a device that
// cannot be opened leaves a running stream alone; the old one goes before
// the new one starts, as the sample queue takes one sender at a time.
Replacement replace_stream(Source& source, platform::AudioDevice& device, std::uint64_t number,
                           const CaptureContext& context) {
  auto opened = open_stream(source, device, context, number);
  if (!opened) return {};
  source.stream.reset();
  const std::int64_t started_ns = monotonic_ns();
  if (auto started = (*opened)->start(); !started)
    return {StartOutcome::NotStarted, started_ns, started.error().text()};
  source.stream = std::move(*opened);
  return {StartOutcome::Started, started_ns};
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

// The running part of the capture thread: hands the policy its events,
// ticks and devices and carries out what it decides, until stop; then
// finishes both files.
class RunningCapture {
 public:
  RunningCapture(std::array<Source, 2> sources, CapturePolicy policy, platform::AudioHost& audio,
                 CaptureContext context, std::vector<std::string>& warnings, std::chrono::milliseconds tick)
      : sources_(std::move(sources)),
        policy_(std::move(policy)),
        audio_(audio),
        context_(std::move(context)),
        warnings_(warnings),
        tick_(tick) {}

  // A crash while recording is logged and told at the stop; the files are
  // finished all the same.
  void run(EventReceiver& receiver) {
    try {
      handle_events_until_stop(receiver);
    } catch (...) {
      log::log_line(fmt::format("녹음 스레드가 멈춤: {}", crash_reason(std::current_exception())));
      warnings_.emplace_back(kCaptureCrashed);
    }
    finish_files();
  }

 private:
  void handle_events_until_stop(EventReceiver& receiver) {
    watch_devices();
    // A change between the start of the streams and the start of the watch
    // sent no notice: the policy has a look made at once.
    if (policy_.look_due(monotonic_ns())) follow_devices();
    for (;;) {
      bool stop = false;
      auto event = receiver.receive_for(tick_);
      // Everything that piled up is handled together: one look at the
      // devices answers a burst of notices.
      while (event) {
        switch (event->kind) {
          case CaptureEvent::Kind::Stop: stop = true; break;
          case CaptureEvent::Kind::StreamFailed:
            carry_out(policy_.on_stream_failed(event->source, event->stream, event->text));
            break;
          case CaptureEvent::Kind::Sleep: pause_for_sleep(*event); break;
          case CaptureEvent::Kind::Wake: resume_after_wake(); break;
          case CaptureEvent::Kind::DevicesChanged: break;
        }
        policy_.on_notice();
        event = receiver.receive_for(std::chrono::seconds(0));
      }
      if (stop) return;
      carry_out(policy_.on_tick(monotonic_ns(), figures()));
      if (policy_.look_due(monotonic_ns())) follow_devices();
    }
  }

  std::array<SourceFigures, 2> figures() const {
    std::array<SourceFigures, 2> figures{};
    for (AudioSource which : kAudioSources) {
      const std::size_t i = index(which);
      figures[i].last_delivery_ns = context_.stats->last_delivery_ns[i].load(std::memory_order_relaxed);
      figures[i].last_sound_ns = context_.stats->last_sound_ns[i].load(std::memory_order_relaxed);
    }
    return figures;
  }

  void carry_out(const std::vector<CaptureAction>& actions) {
    CaptureStats& stats = *context_.stats;
    for (const CaptureAction& action : actions) {
      const std::size_t i = index(action.source);
      switch (action.kind) {
        case CaptureAction::Kind::EndStream:
          sources_[i].stream.reset();
          stats.ok[i].store(false, std::memory_order_release);
          break;
        case CaptureAction::Kind::SetOk: stats.ok[i].store(action.on, std::memory_order_release); break;
        case CaptureAction::Kind::SetSilent: stats.silent[i].store(action.on, std::memory_order_release); break;
        case CaptureAction::Kind::StartStream: break;  // only follow() asks for starts, and follow_devices makes them
        case CaptureAction::Kind::Warn: warnings_.push_back(action.text); break;
      }
    }
  }

  // Asks the audio system for the default devices and has the policy say
  // which streams to start on them. Each look asks the audio system, so the
  // policy has it made on notices and on an interval, not on every tick.
  void follow_devices() {
    if (!watch_ || watch_->broken()) watch_devices();
    std::array<std::unique_ptr<platform::AudioDevice>, 2> devices;
    DefaultDevices ids;
    for (AudioSource which : kAudioSources) {
      if (policy_.state(which) == SourceState::Off) continue;
      auto device = default_device(audio_, which);
      if (!device || !*device) continue;
      ids[index(which)] = (*device)->id();
      devices[index(which)] = std::move(*device);
    }
    for (const CaptureAction& start : policy_.follow(ids)) start_stream(start, *devices[index(start.source)]);
    policy_.looked(monotonic_ns(), watch_ && !watch_->broken());
  }

  void start_stream(const CaptureAction& start, platform::AudioDevice& device) {
    Source& source = sources_[index(start.source)];
    if (start.stream_kind == StreamKind::First) {
      auto started = start_source(source, device, TrackStart::Late, start.stream, context_);
      carry_out(
          policy_.on_start(start, started ? StartOutcome::Started : StartOutcome::NotOpened, started.value_or(0)));
      return;
    }
    const Replacement replaced = replace_stream(source, device, start.stream, context_);
    carry_out(policy_.on_start(start, replaced.outcome, replaced.started_ns, replaced.text));
  }

  void watch_devices() {
    watch_.reset();
    auto sender = std::make_shared<EventSender>(context_.events.clone());
    auto watch = audio_.watch_devices([sender] { sender->send(CaptureEvent{CaptureEvent::Kind::DevicesChanged}); });
    if (watch) watch_ = std::move(*watch);
  }

  // Before the computer sleeps: the callbacks stop recording, then each
  // writer gets a sync block and is waited for (boundedly: a writer that has
  // failed never answers).
  void pause_for_sleep(const CaptureEvent& event) {
    CaptureStats& stats = *context_.stats;
    if (!asleep_) {
      asleep_ = true;
      slept_at_ns_ = stats.clock();
      slept_at_ = std::chrono::system_clock::now();
      stats.asleep.store(true, std::memory_order_seq_cst);
      std::array<std::uint64_t, 2> wanted{};
      for (Source& source : sources_) {
        if (!source.has_file()) continue;
        const std::size_t i = index(source.which);
        // A callback under way may still be sending; after it, none will.
        while (stats.in_callback[i].load(std::memory_order_seq_cst)) std::this_thread::yield();
        wanted[i] = stats.synced[i].load(std::memory_order_acquire) + 1;
        SampleBlock::Ptr block = SampleBlock::allocate(0);
        block->set_sync(true);
        source.sender->send(std::move(block));
      }
      const auto deadline = std::chrono::steady_clock::now() + kSyncLimit;
      for (Source& source : sources_) {
        if (!source.has_file()) continue;
        const std::size_t i = index(source.which);
        while (stats.synced[i].load(std::memory_order_acquire) < wanted[i] &&
               source.writer.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (event.done) event.done->set_value();
  }

  // After the computer woke: the time asleep leaves the meeting's clock, so
  // both tracks go on where they stopped, and the sleep is noted.
  void resume_after_wake() {
    if (!asleep_) return;
    asleep_ = false;
    CaptureStats& stats = *context_.stats;
    stats.asleep_ns.fetch_add(stats.clock() - slept_at_ns_, std::memory_order_acq_rel);
    stats.asleep.store(false, std::memory_order_seq_cst);
    warnings_.push_back(sleep_warning(slept_at_, std::chrono::system_clock::now()));
  }

  void finish_files() {
    resume_after_wake();
    watch_.reset();
    // Destroying a stream destroys its callbacks and their share of the
    // sending end.
    for (Source& source : sources_) source.stream.reset();
    // A source whose device never came has no file; the start's warning stands.
    for (AudioSource which : kAudioSources)
      if (policy_.state(which) == SourceState::Waiting)
        warnings_.insert(warnings_.begin(), fmt::format("{} 녹음 안 됨: {}", source_label(which), kNoDevice));
    // Both files end at the same moment: the shorter track gets silence up
    // to the longer one's end, and a source that is down at the end up to now.
    CaptureStats& stats = *context_.stats;
    std::vector<Source*> recorded;
    std::vector<TrackEnd> ends;
    for (Source& source : sources_) {
      if (!source.has_file()) continue;
      const std::size_t i = index(source.which);
      recorded.push_back(&source);
      ends.push_back({stats.tracks[i].rate(), stats.tracks[i].frames(), !stats.ok[i].load(std::memory_order_acquire)});
    }
    const std::int64_t now = stats.clock() - stats.started_ns - stats.asleep_ns.load();
    const std::vector<std::uint64_t> padding = end_padding(now, ends);
    for (std::size_t k = 0; k < recorded.size(); ++k) {
      Source& source = *recorded[k];
      if (padding[k] > 0) {
        SampleBlock::Ptr block = SampleBlock::allocate(0);
        block->set_gap_frames(padding[k]);
        source.sender->send(std::move(block));
      }
      source.sender.reset();  // the writer drains its queue and finishes the file
    }
    for (Source* source : recorded) {
      source->writer.thread.join();
      try {
        if (auto written = source->writer.result.get(); !written)
          warnings_.push_back(write_failure_text(written.error()));
      } catch (...) {
        log::log_line(fmt::format("파일 쓰기 스레드가 멈춤: {}: {}", source_file(source->which),
                                  crash_reason(std::current_exception())));
        warnings_.emplace_back(kWriterCrashed);
      }
    }
  }

  std::array<Source, 2> sources_;
  CapturePolicy policy_;
  platform::AudioHost& audio_;
  CaptureContext context_;
  std::vector<std::string>& warnings_;
  std::chrono::milliseconds tick_;
  std::unique_ptr<platform::DeviceWatch> watch_;
  bool asleep_ = false;
  std::int64_t slept_at_ns_ = 0;
  std::chrono::system_clock::time_point slept_at_;
};

std::vector<std::string> run_capture(Channel<ReadyReport>::Sender ready, EventReceiver events, CaptureContext context,
                                     std::shared_ptr<platform::AudioHost> audio, CaptureTimings timings) {
  name_this_thread("corvalen-capture");
  const std::int64_t started_ns = monotonic_ns();
  std::array<Source, 2> sources;
  std::array<CapturePolicy::Initial, 2> initial;
  // The start's warnings in source order; those of a source that waits for
  // its device are given only if no source runs, or at stop if none came.
  std::vector<std::string> start_warnings;
  std::vector<std::string> warnings;
  bool any_running = false;
  for (AudioSource which : kAudioSources) {
    Source& source = sources[index(which)];
    source.which = which;
    auto started = start_with_recording(source, *audio, context);
    if (started) {
      initial[index(which)] = std::move(*started);
      context.stats->ok[index(which)].store(true, std::memory_order_release);
      any_running = true;
      continue;
    }
    std::string warning = fmt::format("{} 녹음 안 됨: {}", source_label(which), started.error().text());
    const bool waits = started.error().code() == kNoDeviceCode;
    initial[index(which)].state = waits ? SourceState::Waiting : SourceState::Off;
    if (!waits) warnings.push_back(warning);
    start_warnings.push_back(std::move(warning));
  }

  if (!any_running) {
    ready.send(ReadyReport{join_warnings(start_warnings)});
    return start_warnings;
  }
  ready.send(ReadyReport{});
  CapturePolicy policy({.stall = timings.stall, .silence = timings.silence}, started_ns, std::move(initial));
  RunningCapture capture(std::move(sources), std::move(policy), *audio, std::move(context), warnings, timings.tick);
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
    log::log_line(fmt::format("녹음 스레드가 멈춤: {}", crash_reason(std::current_exception())));
    return {std::string(kCaptureCrashed)};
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
        return run_capture(std::move(ready), std::move(events),
                           CaptureContext{std::move(folder), std::move(stats), std::move(sender)}, std::move(audio),
                           timings);
      }));

  auto report = ready_receiver.receive_for(kStartLimit);
  if (!report) {
    // A thread that ended without a report crashed: its reason goes to the
    // log. (Its result comes a moment after the report's channel closes.)
    if (warnings.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) {
      try {
        warnings.get();
      } catch (...) {
        log::log_line(fmt::format("녹음 스레드가 멈춤: {}", crash_reason(std::current_exception())));
      }
    }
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
