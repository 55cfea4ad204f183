/*
 * Names and reaches the files in a meeting folder. It claims the folder with mkdir, opens a
 * recording only when it is a regular file, replaces the transcript and minutes atomically, and
 * reads them back only when they are valid UTF-8.
 */
#include "store/meeting_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/unicode.h"
#include "store/meta.h"

namespace corvalen::store {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Result<std::string> claim_meeting_folder(const std::string& name) {
  TRY_VOID(fs::create_dirs(base_dir()));
  // The first attempt uses the name alone and later ones add the attempt number, giving "name
  // (2)", then "name (3)". The loop ends only when mkdir succeeds or fails for a reason other than
  // the name being taken.
  for (unsigned attempt = 1;; ++attempt) {
    std::string id = attempt == 1 ? name : fmt::format("{} ({})", name, attempt);
    const auto folder = meeting_dir(id);
    if (::mkdir(folder.c_str(), fs::kPrivateDirMode) == 0) return id;
    // errno is read right after mkdir, before any other call can change it.
    if (errno != EEXIST) return fail(fs::file_error(errno, folder));
  }
}

std::string_view recording_file_name(RecordingSource source) {
  return source == RecordingSource::System ? kSystemFileName : kMicFileName;
}

std::filesystem::path recording_path(const std::filesystem::path& folder, RecordingSource source) {
  return folder / recording_file_name(source);
}

Result<std::optional<int>> open_recording(const std::filesystem::path& folder, RecordingSource source) {
  const std::filesystem::path path = recording_path(folder, source);
  std::error_code examined;
  const auto kind = std::filesystem::symlink_status(path, examined).type();
  // not_found is checked before the error code, so a missing recording answers nothing rather than
  // failing.
  if (kind == std::filesystem::file_type::not_found) return std::nullopt;
  if (examined) return fail(fs::file_error(examined.value(), path));
  // symlink_status does not follow a final link, so a link, even one to a regular file, counts as
  // no recording.
  if (kind != std::filesystem::file_type::regular) return std::nullopt;
  return TRY(fs::open_regular_file(path));
}

Result<void> write_transcript(const std::filesystem::path& folder, std::string_view text) {
  return fs::replace_file_atomically(folder / kTranscriptFileName, text);
}

Result<void> write_minutes(const std::filesystem::path& folder, std::string_view text) {
  return fs::replace_file_atomically(folder / kMinutesFileName, text);
}

std::optional<std::string> read_minutes(const std::filesystem::path& folder) {
  return read_text(folder / kMinutesFileName);
}

std::optional<std::string> read_transcript(const std::filesystem::path& folder) {
  return read_text(folder / kTranscriptFileName);
}

}  // namespace corvalen::store
