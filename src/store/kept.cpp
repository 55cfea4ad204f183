/*
 * Keeps, under one mutex, the meta.json records whose writes failed, and retries them whenever
 * they are read. A separate mutex guards the id of the meeting being recorded.
 */
#include "store/kept.h"

#include <utility>

namespace corvalen::store {

KeptRecords::KeptRecords(std::function<Result<void>(const Meta&)> write_file,
                         std::function<bool(std::string_view id)> folder_exists)
    : write_file_(std::move(write_file)), folder_exists_(std::move(folder_exists)) {}

Result<void> KeptRecords::write(const Meta& meta, KeepOnFailure keep) {
  // The file write happens while the lock is held, so two writes of one meeting cannot land out of
  // order.
  std::lock_guard lock(mutex_);
  auto written = write_file_(meta);
  if (written) {
    if (auto found = kept_.find(meta.id); found != kept_.end()) kept_.erase(found);
  } else if (keep == KeepOnFailure::Yes) {
    kept_.insert_or_assign(meta.id, meta);
  }
  return written;
}

std::optional<Meta> KeptRecords::read(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto found = kept_.find(id);
  if (found == kept_.end()) return std::nullopt;
  // When the folder has gone since the failure, the record is dropped instead of being written
  // again.
  if (!folder_exists_(id)) {
    kept_.erase(found);
    return std::nullopt;
  }
  Meta meta = found->second;
  if (write_file_(meta)) kept_.erase(found);
  return meta;
}

void KeptRecords::forget(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto found = kept_.find(id); found != kept_.end()) kept_.erase(found);
}

namespace {

std::mutex live_mutex;
std::string live_id;

}  // namespace

void set_live_recording(std::string id) {
  std::lock_guard lock(live_mutex);
  live_id = std::move(id);
}

bool is_live_recording(std::string_view id) {
  std::lock_guard lock(live_mutex);
  // An empty live id means no meeting is live, so an empty id never matches.
  return !live_id.empty() && live_id == id;
}

}  // namespace corvalen::store
