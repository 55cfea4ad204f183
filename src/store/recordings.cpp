/*
 * Finds a meeting's mic and system recordings inside its folder. It answers whether either file
 * exists, or opens both as one mixed stream. Both entry points check the id before building any
 * path.
 */
#include "store/recordings.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "store/meeting_files.h"
#include "store/meetings.h"
#include "store/meta.h"

namespace corvalen::store {

namespace {

// Mic comes first, then System; open_audio hands this pair to MixedWav::open in that order.
std::array<std::filesystem::path, 2> recordings(std::string_view id) {
  const auto folder = meeting_dir(id);
  return {recording_path(folder, RecordingSource::Mic), recording_path(folder, RecordingSource::System)};
}

}  // namespace

bool has_audio(std::string_view id) {
  if (!is_valid_id(id)) return false;
  std::error_code error;
  for (const auto& path : recordings(id))
    if (std::filesystem::exists(path, error)) return true;
  return false;
}

Result<audio::MixedWav> open_audio(std::string_view id) {
  if (!is_valid_id(id)) return fail(std::string(kNoSuchMeeting));
  const auto paths = recordings(id);
  return audio::MixedWav::open(paths);
}

}  // namespace corvalen::store
