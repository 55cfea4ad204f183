#pragma once
// Recording control: the one recording that can run at a time and the three
// commands behind the recording bar, start_recording, stop_recording and
// status. All three run on the caller's thread (the main thread in the app).
//
// The recording slot's mutex is the only lock other subsystems take (the
// close guard and the update installation); every other lock of the core
// guards one object's own state. start_recording holds it for the whole
// start, including the wait of up to 15 s for the audio devices;
// stop_recording holds it only to take the recording out; status, the close
// guard and the update installation hold it only to look.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/audio_input.h"
#include "platform/sleep_guard.h"
#include "record/capture.h"
#include "store/meta.h"

namespace corvalen::record {

// A running recording, from a successful start until stop takes it out.
struct Recording {
  Recorder recorder;
  store::Meta meta;                                 // as written at the start
  std::optional<platform::SleepGuard> sleep_guard;  // absent when the system refused
  std::chrono::steady_clock::time_point started;    // when the start was complete
  // "meta.json: …" when the record could not be written at the start; the
  // stop reports it among the meeting's warnings.
  std::vector<std::string> meta_warnings{};
};

// A recording runs exactly when `recording` holds one; look only with `mutex` held.
struct RecordingSlot {
  std::mutex mutex;
  std::optional<Recording> recording;
};

// The answer of status. Idle: false, 0, 0, 0, false, false, false, "".
struct RecordingStatus {
  bool recording = false;
  std::uint64_t seconds = 0;  // whole seconds since the start, time asleep left out
  float mic = 0;              // largest absolute sample since the previous status call
  float sys = 0;
  bool mic_ok = false;  // the source's stream runs
  bool sys_ok = false;
  bool mic_silent = false;  // the microphone delivers only exact zeros (see CaptureTimings)
  // Why a source's file is no longer written, as the user reads it
  // ("저장 공간이 없음: mic.wav: No space left on device"); both sources'
  // texts, microphone first, joined by " · "; "" while both write.
  std::string write_error{};

  bool operator==(const RecordingStatus&) const = default;
};

// Members in the order recording, seconds, mic, sys, mic_ok, sys_ok, mic_silent,
// write_error.
json::Value to_json(const RecordingStatus& status);

// Starts processing of a stopped meeting in the background and returns at
// once. The app hands the meeting to the processing runtime.
using ProcessingStarter = std::function<void(const std::string& meeting_id)>;

// Starts a recording titled `title` (cleaned with store::sanitize_title; the
// cleaned title is stored). The meeting's id and folder name is the local
// time as "%Y-%m-%d %H%M", followed by a space and the cleaned title unless
// that is empty; when a folder of that name already exists, " (2)", " (3)", …
// is appended, so a start never writes into another meeting's folder. Then
// the capture starts (up to 15 s), meta.json is written with status
// "recording" (a failed write does not stop the recording: the stop reports
// it), and sleep is held off while the recording runs (silently without,
// when the system refuses). Should the computer sleep all the same, both
// files and meta.json (with the seconds so far) are on disk before it does,
// and the recording goes on after the wake (Recorder::sleep and wake). The meeting's folder is 0700, its files 0600.
// Fails with "이미 녹음 중" when a recording runs, with the folder's system
// error, or with the text of start_capture; the slot then stays empty and no
// meta.json is written (the folder remains).
Result<store::Meta> start_recording(RecordingSlot& slot, std::string_view title,
                                    std::shared_ptr<platform::AudioHost> audio);

// Stops the running recording: the capture is stopped (both WAV files are
// complete on return), seconds and the capture's warnings are stored with
// status "processing", `start_processing` is called with the meeting's id,
// and sleep is allowed again. Returns the meta as stored. A meta.json that
// could not be written at the start or now is reported in the warnings
// ("meta.json: File too large"), after the capture's; one that failed now is
// in the returned meta only. A record that cannot be written is kept in
// memory as the meeting's record until it can (store/kept.h), so the meeting
// never reads as "recording" after the stop. Fails with "녹음 중이 아님" when no recording runs.
Result<store::Meta> stop_recording(RecordingSlot& slot, const ProcessingStarter& start_processing);

// The clock, the peak levels since the previous call (reset by this call)
// and the flags of the running recording; the idle values otherwise.
RecordingStatus status(RecordingSlot& slot);

// Whether a recording runs: locks the slot momentarily to look (close guard,
// update installation).
bool is_recording(RecordingSlot& slot);

}  // namespace corvalen::record
