/*
 * Carries out the meeting commands over the record store, keeping no state of its own. Listing
 * maps list_meta to page records. Reading and renaming go through read_meta and turn a missing
 * record into kNoSuchMeeting. reveal checks the id, then resolves meta.json to its real path and
 * hands that path to the opener.
 */
#include "store/meetings.h"

#include <stdlib.h>

#include <cerrno>

#include "core/fs.h"
#include "core/unicode.h"
#include "store/meeting_files.h"
#include "store/recordings.h"

namespace corvalen::store {

namespace {

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(fs::file_error(errno, path));
  // realpath with a null buffer allocates the result, so it is copied into a path before being
  // freed.
  std::filesystem::path result(resolved);
  ::free(resolved);
  return result;
}

}  // namespace

json::Value MeetingDetail::to_json() const {
  json::Value value = json::Value::object();
  value["meta"] = to_page_json(meta);
  value["summary"] = summary;
  value["transcript"] = transcript;
  value["has_audio"] = has_audio;
  return value;
}

json::Value list_meetings() {
  json::Value list = json::Value::array();
  for (const Meta& meta : list_meta()) list.push_back(to_page_json(meta));
  return list;
}

Result<MeetingDetail> read_meeting(std::string_view id) {
  auto meta = read_meta(id);
  if (!meta) return fail(std::string(kNoSuchMeeting));
  const auto folder = meeting_dir(id);
  MeetingDetail detail{std::move(*meta), {}, {}};
  // value_or turns a minutes or transcript file that cannot be read into the empty text, so
  // neither fails the whole read.
  detail.summary = read_minutes(folder).value_or("");
  detail.transcript = read_transcript(folder).value_or("");
  detail.has_audio = has_audio(id);
  return detail;
}

Result<void> rename_meeting(std::string_view id, std::string_view title) {
  auto meta = read_meta(id);
  if (!meta) return fail(std::string(kNoSuchMeeting));
  meta->title = sanitize_title(title);
  return write_meta(*meta);
}

Result<void> reveal(std::string_view id, platform::Opener& opener) {
  // An id that is no plain folder name cannot name a meeting's file: answer as
  // the system does for a missing one, without looking anywhere.
  if (!is_valid_id(id)) return fail(fs::file_error(ENOENT, kMetaFileName));
  // TRY returns the resolution error first, such as ENOENT for a folder without meta.json, so the
  // opener is never called with a path that did not resolve.
  const auto file = TRY(canonical_path(meeting_dir(id) / kMetaFileName));
  return opener.reveal_file(file);
}

}  // namespace corvalen::store
