#include "record/recording.h"

#include <algorithm>
#include <utility>

#include "store/kept.h"
#include "store/meeting_files.h"

namespace corvalen::record {

namespace {

// Whole seconds recorded: since the start, less the time asleep.
std::uint64_t recorded_seconds(const Recording& recording) {
  const auto elapsed = std::chrono::steady_clock::now() - recording.started -
                       std::chrono::nanoseconds(recording.recorder.stats()->asleep_ns.load());
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0));
}

// The sleep guard's handler for the meeting `id`: before a sleep both files
// and meta.json (with the seconds so far) go to disk; after the wake the
// recording goes on.
void sleep_or_wake(RecordingSlot& slot, const std::string& id, bool going_to_sleep) {
  std::lock_guard lock(slot.mutex);
  if (!slot.recording || slot.recording->meta.id != id) return;
  Recording& recording = *slot.recording;
  if (!going_to_sleep) {
    recording.recorder.wake();
    return;
  }
  recording.recorder.sleep();
  store::Meta meta = recording.meta;
  meta.seconds = recorded_seconds(recording);
  // Best effort: the stop writes the record again and reports a failure then.
  (void)store::write_meta(meta);
}

}  // namespace

json::Value to_json(const RecordingStatus& status) {
  json::Value value = json::Value::object();
  value["recording"] = status.recording;
  value["seconds"] = status.seconds;
  value["mic"] = status.mic;
  value["sys"] = status.sys;
  value["mic_ok"] = status.mic_ok;
  value["sys_ok"] = status.sys_ok;
  value["mic_silent"] = status.mic_silent;
  value["write_error"] = status.write_error;
  return value;
}

Result<store::Meta> start_recording(RecordingSlot& slot, std::string_view title,
                                    std::shared_ptr<platform::AudioHost> audio) {
  std::lock_guard lock(slot.mutex);
  if (slot.recording) return fail("이미 녹음 중");

  const auto now = std::chrono::system_clock::now();
  std::string clean_title = store::sanitize_title(title);
  const std::string id = TRY(store::claim_meeting_folder(store::folder_name(now, clean_title)));
  Recorder recorder = TRY(start_capture(store::meeting_dir(id), std::move(audio)));

  store::Meta meta;
  meta.id = id;
  meta.title = std::move(clean_title);
  meta.started = store::format_started(now);
  meta.seconds = 0;
  meta.status = std::string(store::kStatusRecording);
  // The recording goes on without its record on disk (the audio matters
  // more); the stop reports the failure with the meeting's warnings.
  std::vector<std::string> meta_warnings;
  if (auto written = store::write_meta_kept(meta); !written) meta_warnings.push_back(written.error().text());
  store::set_live_recording(id);

  std::optional<platform::SleepGuard> sleep_guard =
      platform::prevent_sleep([&slot, id](bool going_to_sleep) { sleep_or_wake(slot, id, going_to_sleep); });
  slot.recording.emplace(Recording{std::move(recorder), meta, std::move(sleep_guard), std::chrono::steady_clock::now(),
                                   std::move(meta_warnings)});
  return meta;
}

Result<store::Meta> stop_recording(RecordingSlot& slot, const ProcessingStarter& start_processing) {
  std::optional<Recording> recording;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.recording) return fail("녹음 중이 아님");
    recording.emplace(std::move(*slot.recording));
    slot.recording.reset();
  }
  store::Meta& meta = recording->meta;
  meta.seconds = recorded_seconds(*recording);
  meta.warnings = recording->recorder.stop();
  meta.warnings.insert(meta.warnings.end(), recording->meta_warnings.begin(), recording->meta_warnings.end());
  meta.status = std::string(store::kStatusProcessing);
  // A record that cannot be written now is kept in memory and written at a
  // later read; until then the meeting reads as stopped all the same. The
  // stop's answer tells of the failure.
  const auto written = store::write_meta_kept(meta);
  store::set_live_recording("");
  if (!written) meta.warnings.push_back(written.error().text());
  if (start_processing) start_processing(meta.id);
  store::Meta result = std::move(meta);
  recording.reset();  // allows sleep again
  return result;
}

bool is_recording(RecordingSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.recording.has_value();
}

RecordingStatus status(RecordingSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.recording) return {};
  CaptureStats& stats = *slot.recording->recorder.stats();
  RecordingStatus result;
  result.recording = true;
  result.seconds = recorded_seconds(*slot.recording);
  // Swapping in 0 lets the next call report only what came after this one.
  result.mic = stats.peak[index(AudioSource::Mic)].exchange(0.0f);
  result.sys = stats.peak[index(AudioSource::System)].exchange(0.0f);
  result.mic_ok = stats.ok[index(AudioSource::Mic)].load(std::memory_order_acquire);
  result.sys_ok = stats.ok[index(AudioSource::System)].load(std::memory_order_acquire);
  result.mic_silent = stats.silent[index(AudioSource::Mic)].load(std::memory_order_acquire);
  for (AudioSource source : kAudioSources) {
    const std::string failure = stats.write_failure[index(source)].text();
    if (failure.empty()) continue;
    if (!result.write_error.empty()) result.write_error += " · ";
    result.write_error += failure;
  }
  return result;
}

}  // namespace corvalen::record
