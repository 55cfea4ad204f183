#pragma once
// The processing run: a recorded meeting becomes its transcript (받아쓰기.txt)
// and minutes (회의록.md). Its outcome is the meeting's stored status, its
// files and the events it emits ("meeting" through store::set_status,
// "progress" with {done, id, total}); it reports to no one directly and logs
// nothing.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/events.h"
#include "core/runtime.h"
#include "platform/keyring.h"
#include "process/batches.h"
#include "store/meta.h"

namespace corvalen::process {

// Failure texts the run stores in the meeting (its stages are store's).
inline constexpr std::string_view kNothingHeard = "들린 말이 없습니다";
// The answer to reprocess while this process still runs the meeting.
inline constexpr std::string_view kAlreadyProcessing = "이미 정리 중";
// The answer to reprocess for a meeting whose recording is still going on.
inline constexpr std::string_view kStillRecording = "녹음 중인 회의";

// What a run needs from the application. All referenced objects must outlive
// every run started with the context; they are used from the runtime's threads.
struct ProcessingContext {
  EventSink& events;
  platform::Keyring& keyring;
  // Origin of the backend without trailing slash (build_config::backend_url in the app).
  std::string backend_url;
  runtime::Runtime& runtime;
};

// One whole run for meeting `id` on the calling thread (blocking; the uploads
// run on the context's runtime, four at a time, awaited in chunk order):
// settings, shared glossary, meta.json (unreadable: the run ends silently),
// "processing"/store::StageCode::Transcribing with the error (text and code) emptied, chunks (microphone
// first), "progress" from done 0 to total, merge, 받아쓰기.txt,
// "processing"/store::StageCode::Summarizing, minutes, the title from the minutes for an
// untitled meeting, 회의록.md, "done". A failure ends the run with status
// "error", its stage and its text in `error`; files of an earlier run that
// the run did not reach stay as they were. A transcript or minutes file that
// cannot be written ends the run in "error" with the file's name in the text
// (the minutes are written first, so they are kept when only the transcript
// failed); the run never ends "done" with a file missing.
//
// A title changed on disk while the run works (a rename) is kept: before each
// status write the run re-reads meta.json and takes over its title when it
// differs from the one the run last read or wrote. Nothing else is taken over.
void process_meeting(const ProcessingContext& context, const std::string& id);

// Starts process_meeting for `id` on the context's runtime and returns at once;
// the future ends with the run (callers may drop it). A meeting this process
// is already running is refused with kAlreadyProcessing and nothing starts.
// The meeting counts as running from this call until its run has ended.
// Used by stop_recording and by reprocess.
Result<runtime::Future<void>> start_processing(const ProcessingContext& context, const std::string& id);

// The command: fails with "없는 회의" (store::kNoSuchMeeting) and starts nothing
// when meta.json of `id` cannot be read, with kStillRecording when it is the
// meeting being recorded now (store::is_live_recording: its files are still
// being written; the stop starts the run), and with "녹음 파일이 없음" (store::kNoRecordings) when neither
// recording is left, rather than replace the transcript with nothing;
// otherwise start_processing. A stop stores "processing" before it
// starts its run, so a reprocess that reads the meeting after that either
// runs on the finished files or meets kAlreadyProcessing.
Result<runtime::Future<void>> reprocess(const ProcessingContext& context, std::string_view id);

// Whether a run started by start_processing is still going for `id`.
bool is_processing(std::string_view id);

// Whether any run started by start_processing is still going (an update
// restart waits for none).
bool any_processing();

// Calls `idle` each time the last running run has ended (no run goes on any
// more), on the thread of the run that ended, before its future completes.
// One listener for the process; a later call replaces it.
void on_processing_idle(std::function<void()> idle);

}  // namespace corvalen::process
