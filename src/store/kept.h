#pragma once
// What this process knows of meetings beyond their files: the records of
// meta.json it could not write (a full disk), kept in memory and written
// again when possible, and the meeting it records now.
//
// A meeting's record is its meta.json, except while a write of it has
// failed: then the record that should be there is kept here, read_meta and
// list_meta answer it, and every later read of the meeting tries the write
// again. So a stop on a full disk still ends the meeting's "recording" at
// once, and a freed disk gets the record at the next look. Nothing is kept
// across a restart: the start-up repair handles what was left on disk then.
//
// Thread-safe: the recording commands, processing runs and page commands
// share it. Writes of meta.json through it are made one at a time, so a
// retry never puts an older record over a newer one.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/meta.h"

namespace corvalen::store {

// Whether a failed write leaves its record kept (see write_meta_kept).
enum class KeepOnFailure { No, Yes };

class KeptRecords {
 public:
  // `write_file` writes meta.json of a record; `folder_exists` says whether a
  // meeting's folder is still there (a kept record of a folder deleted
  // meanwhile is dropped rather than written into a new folder).
  KeptRecords(std::function<Result<void>(const Meta&)> write_file,
              std::function<bool(std::string_view id)> folder_exists);

  // Writes `meta`. Success drops the meeting's kept record; a failure keeps
  // `meta` in its place when `keep` says so and leaves it otherwise. Answers
  // the write's outcome.
  Result<void> write(const Meta& meta, KeepOnFailure keep);
  // The kept record of `id`, or nothing when none is kept. Tries to write it
  // first: a success drops it (and answers it still).
  std::optional<Meta> read(std::string_view id);
  // Drops the kept record of `id` (the meeting was deleted).
  void forget(std::string_view id);

 private:
  std::mutex mutex_;
  std::function<Result<void>(const Meta&)> write_file_;
  std::function<bool(std::string_view)> folder_exists_;
  std::map<std::string, Meta, std::less<>> kept_;
};

// The process's kept records, on meta.json in the meeting folders.
KeptRecords& kept_records();

// The meeting this process records now: set by start_recording once the
// capture runs, cleared ("") by stop_recording once the files are complete.
// Deleting and reprocessing refuse that meeting alone as "recording",
// whatever a stored status says.
void set_live_recording(std::string id);
bool is_live_recording(std::string_view id);

}  // namespace corvalen::store
