#include "process/driver.h"

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "account/settings.h"
#include "backend/backend.h"
#include "core/bridge.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/unicode.h"
#include "process/batches.h"
#include "process/chunking.h"
#include "process/glossary.h"
#include "process/minutes.h"
#include "process/shared_glossary.h"
#include "process/summarize.h"
#include "process/transcript.h"
#include "store/audio.h"
#include "store/kept.h"
#include "store/meetings.h"
#include "store/meta.h"

namespace corvalen::process {

namespace {

// Meetings with a run in this process. Two runs of one meeting would race on
// its files and status, so a second start is refused while the first runs.
class RunningMeetings {
 public:
  bool add(const std::string& id) {
    std::lock_guard lock(mutex_);
    return ids_.insert(id).second;
  }
  void remove(const std::string& id) {
    std::function<void()> idle;
    {
      std::lock_guard lock(mutex_);
      ids_.erase(id);
      if (ids_.empty()) idle = on_idle_;
    }
    if (idle) idle();
  }
  void on_idle(std::function<void()> idle) {
    std::lock_guard lock(mutex_);
    on_idle_ = std::move(idle);
  }
  bool contains(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return ids_.find(id) != ids_.end();
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return ids_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;
  std::function<void()> on_idle_;
};

RunningMeetings& running_meetings() {
  static RunningMeetings meetings;
  return meetings;
}

// Keeps a meeting registered for as long as its run (or the task that will
// run it) exists, however it ends.
class Registration {
 public:
  explicit Registration(std::string id) : id_(std::move(id)) {}
  Registration(Registration&& other) noexcept : id_(std::exchange(other.id_, {})) {}
  Registration& operator=(Registration&&) = delete;
  ~Registration() {
    if (!id_.empty()) running_meetings().remove(id_);
  }

 private:
  std::string id_;
};

// The most of a failure's text that meta.json keeps, in characters.
constexpr std::size_t kMaxErrorScalars = 300;

// The run's copy of the meeting record and its status writes.
class MeetingRecord {
 public:
  explicit MeetingRecord(store::Meta meta) : meta_(std::move(meta)), known_title_(meta_.title) {}

  store::Meta& meta() { return meta_; }

  // A rename made while the run works wins over the title the run holds.
  void take_over_renamed_title() {
    const auto on_disk = store::read_meta(meta_.id);
    if (on_disk && on_disk->title != known_title_) {
      meta_.title = on_disk->title;
      known_title_ = on_disk->title;
    }
  }

  void set_status(std::string_view status, std::string_view stage, EventSink& events) {
    take_over_renamed_title();
    store::set_status(meta_, std::string(status), std::string(stage), events);
    known_title_ = meta_.title;
  }

  void fail(std::string_view stage, std::string_view error, EventSink& events) {
    // A backend's error body can be megabytes; meta.json is read for every list.
    meta_.error = unicode::shorten(error, kMaxErrorScalars);
    set_status(store::kStatusError, stage, events);
  }

 private:
  store::Meta meta_;
  std::string known_title_;  // the title on disk as the run last read or wrote it
};

void emit_progress(EventSink& events, const std::string& id, std::size_t done, std::size_t total) {
  json::Value payload = json::Value::object();
  payload["done"] = done;
  payload["id"] = id;
  payload["total"] = total;
  events.emit(bridge::kEventProgress, payload);
}

// Replaced as one step, so the window never shows a file cut short by a
// crash; a failure names the file.
Result<void> write_meeting_file(const std::filesystem::path& folder, std::string_view name, std::string_view text) {
  return fs::replace_file_atomically(folder / name, text);
}

}  // namespace

void process_meeting(const ProcessingContext& context, const std::string& id) {
  const account::Settings settings = account::load_settings(context.keyring);
  std::vector<std::string> shared = fetch_shared_glossary(backend::BackendClient(context.backend_url), settings.token);
  const std::vector<std::string> terms = merge_glossary(settings.glossary, std::move(shared));

  auto meta = store::read_meta(id);
  if (!meta) return;
  MeetingRecord record(std::move(*meta));
  record.meta().error.clear();
  record.set_status(store::kStatusProcessing, store::kStageTranscribing, context.events);

  const std::string prompt = build_prompt(terms);
  const auto folder = store::meeting_dir(id);
  auto made = make_meeting_chunks(folder);
  // A recording that cannot be read fails the run by its name, never as "nothing heard".
  if (!made) return record.fail(store::kStageTranscriptionFailed, made.error().text(), context.events);
  std::vector<AudioChunk> chunks = std::move(*made);
  emit_progress(context.events, id, 0, chunks.size());

  Transcribed transcribed;
  if (!chunks.empty()) {
    auto result = transcribe_in_batches(
        context.runtime, context.backend_url, chunks, settings.token, prompt,
        [&](std::size_t done, std::size_t total) { emit_progress(context.events, id, done, total); });
    if (!result) return record.fail(store::kStageTranscriptionFailed, result.error().text(), context.events);
    transcribed = std::move(*result);
  }
  chunks.clear();

  const auto lines = merge_speakers(std::move(transcribed.mic), std::move(transcribed.system));
  if (lines.empty()) return record.fail(store::kStageTranscriptionFailed, std::string(kNothingHeard), context.events);
  const std::string transcript = format_transcript(lines);
  // Processing goes on with the text in memory, but the run cannot end
  // "done" without its transcript on disk: the failure is reported once the
  // minutes are safe.
  const auto transcript_written = write_meeting_file(folder, store::kTranscriptFileName, transcript);
  record.set_status(store::kStatusProcessing, store::kStageSummarizing, context.events);

  const std::string date = date_of(record.meta().started);
  const auto previous = previous_meeting_of(record.meta());
  auto minutes = summarize(backend::BackendClient(context.backend_url), settings.token, transcript, record.meta().title,
                           date, terms, previous);
  if (!minutes) return record.fail(store::kStageSummaryFailed, minutes.error().text(), context.events);

  // A rename made meanwhile counts as a title: the minutes' heading only
  // names a meeting that still has none on disk either.
  record.take_over_renamed_title();
  if (unicode::trim(record.meta().title).empty()) {
    if (auto title = title_from_minutes(*minutes)) record.meta().title = std::move(*title);
  }
  if (auto written = write_meeting_file(folder, store::kMinutesFileName, *minutes); !written) {
    return record.fail(store::kStageSummaryFailed, written.error().text(), context.events);
  }
  if (!transcript_written) {
    return record.fail(store::kStageTranscriptionFailed, transcript_written.error().text(), context.events);
  }
  record.set_status(store::kStatusDone, "", context.events);
}

Result<runtime::Future<void>> start_processing(const ProcessingContext& context, const std::string& id) {
  if (!running_meetings().add(id)) return fail(std::string(kAlreadyProcessing));
  Registration registration(id);
  return context.runtime.spawn([context, id, registration = std::move(registration)]() mutable {
    // Released before the future completes, so whoever awaits the run can
    // start the meeting again at once.
    const Registration held = std::move(registration);
    process_meeting(context, id);
  });
}

Result<runtime::Future<void>> reprocess(const ProcessingContext& context, std::string_view id) {
  const auto meta = store::read_meta(id);
  if (!meta) return fail(std::string(store::kNoSuchMeeting));
  if (store::is_live_recording(id)) return fail(std::string(kStillRecording));
  if (!store::has_audio(id)) return fail(std::string(store::kNoRecordings));
  return start_processing(context, std::string(id));
}

bool is_processing(std::string_view id) { return running_meetings().contains(id); }

bool any_processing() { return !running_meetings().empty(); }

void on_processing_idle(std::function<void()> idle) { running_meetings().on_idle(std::move(idle)); }

}  // namespace corvalen::process
