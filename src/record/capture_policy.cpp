/*
 * Turns what the capture thread observes into ordered lists of CaptureAction for it to carry out,
 * keeping each source's state, device, stream number and stall and silence marks in sources_.
 * on_tick checks each running stream for a stall and the microphone for silence. on_stream_failed
 * and a refused start in on_start take a source down through end_stream and report it once through
 * note_failure. follow hands out numbered StartStream actions, each answered through on_start with
 * that same action, while look_due, on_notice and looked decide when follow is worth calling.
 */
#include "record/capture_policy.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace corvalen::record {

namespace {

// The failure of a stream that stopped delivering without a report.
constexpr std::string_view kStalled = "소리 데이터가 안 들어옴";

// A capture with a source not running (or without a device watch) looks for
// its devices this often; a watch that works makes it react at once.
constexpr std::chrono::seconds kRetryInterval{1};
// A capture with everything running still looks now and then, in case the
// audio system dropped a notice.
constexpr std::chrono::seconds kCheckInterval{30};

std::int64_t nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

// Builds an EndStream, SetOk or SetSilent action; every other field keeps its default, which
// matters because CaptureAction compares all fields.
CaptureAction flag(CaptureAction::Kind kind, AudioSource source, bool on) {
  CaptureAction action;
  action.kind = kind;
  action.source = source;
  action.on = on;
  return action;
}

CaptureAction warning(std::string text) {
  CaptureAction action;
  action.kind = CaptureAction::Kind::Warn;
  action.text = std::move(text);
  return action;
}

}  // namespace

// Negative values show as 0:00 and fractions of a second are cut off, so 3,723 s gives 1:02:03 and
// 59.9 s gives 0:59.
std::string recording_clock(std::int64_t ns) {
  const std::int64_t seconds = std::max<std::int64_t>(ns, 0) / 1'000'000'000;
  if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

// Only a Running source takes its device, stream and start time; Waiting and Off ones keep empty
// defaults. last_stream_ becomes the highest initial number, so with streams 1 and 4 the next
// start from follow is #5.
CapturePolicy::CapturePolicy(Limits limits, std::int64_t started_ns, std::array<Initial, 2> sources)
    : limits_(limits), started_ns_(started_ns) {
  for (AudioSource which : kAudioSources) {
    Initial& initial = sources[index(which)];
    Source& source = sources_[index(which)];
    source.state = initial.state;
    if (initial.state != SourceState::Running) continue;
    source.device = std::move(initial.device);
    source.stream = initial.stream;
    source.stream_started_ns = initial.stream_started_ns;
    last_stream_ = std::max(last_stream_, initial.stream);
  }
}

std::vector<CaptureAction> CapturePolicy::on_tick(std::int64_t now_ns, const std::array<SourceFigures, 2>& figures) {
  std::vector<CaptureAction> actions;
  for (AudioSource which : kAudioSources) {
    Source& source = sources_[index(which)];
    // A source that is not running ends any silence episode, so a microphone whose stream ended is
    // unflagged at the next tick.
    if (source.state != SourceState::Running) {
      end_silence(which, actions);
      continue;
    }
    const SourceFigures& figure = figures[index(which)];
    const std::int64_t started = source.stream_started_ns;
    // Delivery counts from at least this stream's start, so a new stream is not judged by its
    // predecessor's last block, and one that never delivers stalls counting from its start: with a
    // 5 s limit and a start 1 ms in, the stall comes at 5,001 ms.
    const std::int64_t delivered = std::max(figure.last_delivery_ns, started);
    if (now_ns - delivered >= nanoseconds(limits_.stall)) {
      // stalled is set before the stream ends so that on_start's SetOk for the next stream is off
      // until it delivers; look_wanted_ makes the next look restart the source.
      source.stalled = true;
      end_stream(which, actions);
      note_failure(which, std::string(kStalled), actions);
      look_wanted_ = true;
      continue;
    }
    if (source.stalled && delivered > started) {
      source.stalled = false;
      actions.push_back(flag(CaptureAction::Kind::SetOk, which, true));
    }
    // Only the microphone is watched for silence; before any sound, its stream's start counts as
    // its last sound.
    if (which == AudioSource::Mic) watch_silence(which, std::max(figure.last_sound_ns, started), now_ns, actions);
  }
  return actions;
}

std::vector<CaptureAction> CapturePolicy::on_stream_failed(AudioSource which, std::uint64_t stream,
                                                           const std::string& text) {
  std::vector<CaptureAction> actions;
  // The devices are looked at after any report, even one that is then ignored.
  look_wanted_ = true;
  Source& source = sources_[index(which)];
  // A report from a stream that has since been replaced is old news.
  if (source.state != SourceState::Running || source.stream != stream) return actions;
  end_stream(which, actions);
  note_failure(which, text, actions);
  return actions;
}

// follow changes only last_stream_, so a source stays as it was until on_start hears how its start
// went. A number is never handed out twice, even when its start fails, and a Down source starts on
// any default there is, whatever device it had.
std::vector<CaptureAction> CapturePolicy::follow(const DefaultDevices& devices) {
  std::vector<CaptureAction> actions;
  for (AudioSource which : kAudioSources) {
    const Source& source = sources_[index(which)];
    const std::optional<std::string>& device = devices[index(which)];
    if (source.state == SourceState::Off || !device) continue;
    if (source.state == SourceState::Running && *device == source.device) continue;
    CaptureAction start;
    start.kind = CaptureAction::Kind::StartStream;
    start.source = which;
    start.stream_kind = source.state == SourceState::Waiting ? StreamKind::First : StreamKind::Next;
    start.stream = ++last_stream_;
    start.device = *device;
    actions.push_back(std::move(start));
  }
  return actions;
}

std::vector<CaptureAction> CapturePolicy::on_start(const CaptureAction& start, StartOutcome outcome,
                                                   std::int64_t started_ns, const std::string& text) {
  std::vector<CaptureAction> actions;
  Source& source = sources_[index(start.source)];
  if (outcome == StartOutcome::NotOpened) return actions;
  if (outcome == StartOutcome::NotStarted) {
    // A waiting source still waits: it has nothing to lose.
    if (source.state == SourceState::Waiting) return actions;
    // Only a source that was running loses a stream through the refusal, so only then is a failure
    // noted; a Down source just gets EndStream again.
    const bool was_running = source.state == SourceState::Running;
    source.stream = start.stream;
    end_stream(start.source, actions);
    if (was_running) note_failure(start.source, text, actions);
    return actions;
  }
  source.state = SourceState::Running;
  source.device = start.device;
  source.stream = start.stream;
  source.stream_started_ns = started_ns;
  // After a stall the stream counts as running once it delivers.
  actions.push_back(flag(CaptureAction::Kind::SetOk, start.source, !source.stalled));
  return actions;
}

// A Waiting or Down source, or a watch that does not work, brings the next look one second on;
// otherwise it is thirty seconds, so a look at 2,000 ms with everything running makes the next one
// due at 32,000 ms.
void CapturePolicy::looked(std::int64_t now_ns, bool watching) {
  const bool all_running = watching && std::ranges::all_of(sources_, [](const Source& source) {
                             return source.state == SourceState::Off || source.state == SourceState::Running;
                           });
  next_look_ns_ = now_ns + nanoseconds(all_running ? kCheckInterval : kRetryInterval);
  look_wanted_ = false;
}

void CapturePolicy::end_stream(AudioSource which, std::vector<CaptureAction>& actions) {
  Source& source = sources_[index(which)];
  source.state = SourceState::Down;
  source.device.clear();
  actions.push_back(flag(CaptureAction::Kind::EndStream, which, false));
}

// Duplicates are matched on the whole line, label included, so the same text is noted once for
// each source; noted_ is never cleared, so this holds for the whole recording.
void CapturePolicy::note_failure(AudioSource which, const std::string& text, std::vector<CaptureAction>& actions) {
  std::string line = fmt::format("{} 녹음 끊김: {}", source_label(which), text);
  if (std::ranges::find(noted_, line) != noted_.end()) return;
  noted_.push_back(line);
  actions.push_back(warning(std::move(line)));
}

void CapturePolicy::end_silence(AudioSource which, std::vector<CaptureAction>& actions) {
  Source& source = sources_[index(which)];
  if (source.silent_since_ns == 0) return;
  source.silent_since_ns = 0;
  actions.push_back(flag(CaptureAction::Kind::SetSilent, which, false));
}

void CapturePolicy::watch_silence(AudioSource which, std::int64_t sound_ns, std::int64_t now_ns,
                                  std::vector<CaptureAction>& actions) {
  Source& source = sources_[index(which)];
  if (source.silent_since_ns != 0) {
    if (sound_ns > source.silent_since_ns) end_silence(which, actions);
    return;
  }
  // With a 30 s limit and the last sound at 1,000 ms, a tick at 30,000 ms (29 s quiet) passes and
  // one at 31,000 ms flags silence, told as 0:01 on the recording's time.
  if (now_ns - sound_ns < nanoseconds(limits_.silence)) return;
  source.silent_since_ns = sound_ns;
  actions.push_back(flag(CaptureAction::Kind::SetSilent, which, true));
  actions.push_back(warning(
      fmt::format("{} 소리 없음: {}부터 0만 들어옴", source_label(which), recording_clock(sound_ns - started_ns_))));
}

}  // namespace corvalen::record
