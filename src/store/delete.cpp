#include "store/delete.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/fs.h"
#include "store/kept.h"
#include "store/meetings.h"
#include "store/meta.h"

namespace corvalen::store {

namespace {

Result<void> remove_for_good(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return fail(fs::file_error(error.value(), path));
  return {};
}

}  // namespace

Result<DeleteOutcome> delete_meeting(std::string_view id, DeletePart part, DeleteWay way, platform::Trash& trash) {
  const auto meta = read_meta(id);
  if (!meta) return fail(std::string(kNoSuchMeeting));
  // The stored status may still say "recording" when the stop could not
  // write it; only the meeting being recorded now is refused.
  if (is_live_recording(id)) return fail(std::string(kDeleteWhileRecording));
  if (meta->status == kStatusProcessing) return fail(std::string(kDeleteWhileProcessing));

  const auto folder = meeting_dir(id);
  std::vector<std::filesystem::path> items;
  if (part == DeletePart::Meeting) {
    items.push_back(folder);
  } else {
    std::error_code error;
    for (const auto name : {kMicFileName, kSystemFileName})
      if (std::filesystem::exists(folder / name, error)) items.push_back(folder / name);
  }
  for (const auto& item : items) {
    if (way == DeleteWay::Permanently) {
      TRY_VOID(remove_for_good(item));
      continue;
    }
    // Both recordings lie on one file system: when the first finds no trash,
    // neither would the second, and nothing has moved yet.
    if (TRY(trash.move_to_trash(item)) == platform::TrashOutcome::Unavailable) return DeleteOutcome::TrashUnavailable;
  }
  if (part == DeletePart::Meeting) kept_records().forget(id);
  return DeleteOutcome::Deleted;
}

}  // namespace corvalen::store
