#include "process/driver.h"

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "account/settings.h"
#include "core/bridge.h"
#include "core/json.h"
#include "core/unicode.h"
#include "process/glossary.h"
#include "process/minutes.h"
#include "process/pipeline.h"
#include "store/kept.h"
#include "store/meeting_files.h"
#include "store/meetings.h"
#include "store/meta.h"
#include "store/recordings.h"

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

  void set_status(std::string_view status, store::StageCode stage, EventSink& events) {
    take_over_renamed_title();
    store::set_status(meta_, std::string(status), stage, events);
    known_title_ = meta_.title;
  }

  // A new run: no error, text or code.
  void clear_error() {
    meta_.error.clear();
    meta_.codes = store::codes_of(meta_);
    meta_.codes->error = store::ErrorCode::None;
  }

  void fail(store::StageCode stage, const Error& error, EventSink& events) {
    // A backend's error body can be megabytes; meta.json is read for every list.
    meta_.error = unicode::shorten(error.text(), kMaxErrorScalars);
    meta_.codes = store::codes_of(meta_);
    meta_.codes->error = error.code() == store::kSignedOutCode ? store::ErrorCode::SignedOut : store::ErrorCode::None;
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

// The processing run's side of the pipeline: the meeting's status, its
// "progress" events and its files.
class MeetingRun final : public PipelineHooks {
 public:
  MeetingRun(const ProcessingContext& context, std::string id, std::string user_glossary)
      : context_(context), id_(std::move(id)), user_glossary_(std::move(user_glossary)) {}

  std::vector<std::string> terms(std::vector<std::string> shared) override {
    return merge_glossary(user_glossary_, std::move(shared));
  }

  Next start() override {
    auto meta = store::read_meta(id_);
    if (!meta) return Next::Stop;
    record_.emplace(std::move(*meta));
    record_->clear_error();
    record_->set_status(store::kStatusProcessing, store::StageCode::Transcribing, context_.events);
    folder_ = store::meeting_dir(id_);
    return Next::Continue;
  }

  void chunks_done(std::size_t done, std::size_t total) override { emit_progress(context_.events, id_, done, total); }

  Next transcript(const std::vector<TranscriptLine>& lines, const std::string& text) override {
    if (lines.empty()) {
      record_->fail(store::StageCode::TranscriptionFailed, Error(std::string(kNothingHeard)), context_.events);
      return Next::Stop;
    }
    // Processing goes on with the text in memory, but the run cannot end
    // "done" without its transcript on disk: the failure is reported once the
    // minutes are safe.
    transcript_written_ = store::write_transcript(folder_, text);
    record_->set_status(store::kStatusProcessing, store::StageCode::Summarizing, context_.events);
    return Next::Continue;
  }

  MinutesRequest minutes_request() override {
    return {.title = record_->meta().title,
            .date = date_of(record_->meta().started),
            .previous = previous_meeting_of(record_->meta())};
  }

  void minutes(std::string text) override {
    // A rename made meanwhile counts as a title: the minutes' heading only
    // names a meeting that still has none on disk either.
    record_->take_over_renamed_title();
    if (unicode::trim(record_->meta().title).empty()) {
      if (auto title = title_from_minutes(text)) record_->meta().title = std::move(*title);
    }
    if (auto written = store::write_minutes(folder_, text); !written) {
      return record_->fail(store::StageCode::SummaryFailed, written.error(), context_.events);
    }
    if (!transcript_written_) {
      return record_->fail(store::StageCode::TranscriptionFailed, transcript_written_.error(), context_.events);
    }
    record_->set_status(store::kStatusDone, store::StageCode::None, context_.events);
  }

  void failed(const PipelineFailure& failure) {
    const auto stage = failure.step == PipelineStep::Transcribe ? store::StageCode::TranscriptionFailed
                                                                : store::StageCode::SummaryFailed;
    record_->fail(stage, failure.error, context_.events);
  }

 private:
  const ProcessingContext& context_;
  std::string id_;
  std::string user_glossary_;
  std::optional<MeetingRecord> record_;  // from start() on
  std::filesystem::path folder_;
  Result<void> transcript_written_;
};

}  // namespace

void process_meeting(const ProcessingContext& context, const std::string& id) {
  const account::Settings settings = account::load_settings(context.keyring);
  MeetingRun run(context, id, settings.glossary);
  auto ran = run_pipeline(context.runtime, context.backend_url, settings.token, store::meeting_dir(id), run);
  if (!ran) run.failed(ran.error());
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
