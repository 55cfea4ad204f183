#pragma once
// The bodies of the meeting commands the page calls: list, read, rename and
// reveal. Each reads meta.json afresh; none keeps state or emits events. They
// run on the caller's thread (the main thread in the app).

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "platform/opener.h"
#include "store/meta.h"

namespace corvalen::store {

// The answer for an id that names no readable meeting (also used by reprocess).
inline constexpr std::string_view kNoSuchMeeting = "없는 회의";

// A meeting with the texts of its minutes and transcript (empty when absent).
struct MeetingDetail {
  Meta meta;
  std::string summary;
  std::string transcript;
  // Whether a recording is left to play or reprocess (store/recordings.h).
  bool has_audio = false;

  // Members meta, summary, transcript, has_audio in this order.
  json::Value to_json() const;
};

// Every readable meeting as an array of records, newest first; [] when there
// is no base folder. Never fails and creates nothing.
json::Value list_meetings();

// The record with 회의록.md as summary and 받아쓰기.txt as transcript, each the
// empty text when missing, unreadable or not valid UTF-8, and whether mic.wav
// or system.wav is still there. Fails with
// kNoSuchMeeting when `id` is not a plain folder name or its meta.json is
// missing or unreadable.
Result<MeetingDetail> read_meeting(std::string_view id);

// Stores sanitize_title(title) as the meeting's title (empty allowed); the id
// and the folder stay. Fails with kNoSuchMeeting like read_meeting, or with
// write_meta's error ("meta.json: …"); the old record then stays whole.
Result<void> rename_meeting(std::string_view id, std::string_view title);

// Asks `opener` to show the meeting's meta.json, by its canonical path, in the
// file manager. meta.json is not parsed. Fails with the file's name and the
// system's text when it cannot be resolved ("meta.json: No such file or
// directory", also for an id that is not a plain folder name) or with the
// opener's text.
Result<void> reveal(std::string_view id, platform::Opener& opener);

}  // namespace corvalen::store
