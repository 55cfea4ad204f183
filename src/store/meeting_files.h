#pragma once
// The files of a meeting folder other than meta.json (meta.h): the folder
// itself when a recording claims it, the two recordings by source, the
// transcript and the minutes. No other subsystem names these files; each
// caller asks for them here by what they are.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvalen::store {

// Claims a fresh folder under base_dir() for a new meeting, created 0700
// whatever the umask (base_dir() first, as fs::create_dirs does): `name`, or
// `name (2)`, `name (3)`, … when taken. mkdir refuses an existing name, so
// even a folder created meanwhile by someone else is never shared. Answers
// the folder's name, the meeting's id; fails with the folder's name and the
// system's text.
Result<std::string> claim_meeting_folder(const std::string& name);

// A meeting's two recordings: the microphone ("mic.wav") and the computer's
// own sound ("system.wav").
enum class RecordingSource { Mic, System };

// "mic.wav" or "system.wav", the recording's file in its meeting folder.
std::string_view recording_file_name(RecordingSource source);
// folder / recording_file_name(source).
std::filesystem::path recording_path(const std::filesystem::path& folder, RecordingSource source);

// Opens the recording of `source` in the meeting folder `folder` for reading
// (fs::open_regular_file); the caller owns the descriptor. Nothing when no
// recording is there: no such file, or something other than a regular file
// (a final link included). A recording that is there but cannot be examined
// or opened fails with its name and the system's text ("mic.wav: …").
Result<std::optional<int>> open_recording(const std::filesystem::path& folder, RecordingSource source);

// Replace 받아쓰기.txt or 회의록.md in the meeting folder `folder` atomically
// (fs::replace_file_atomically, 0600). A failure names the file
// ("받아쓰기.txt: …").
Result<void> write_transcript(const std::filesystem::path& folder, std::string_view text);
Result<void> write_minutes(const std::filesystem::path& folder, std::string_view text);

// The texts of 회의록.md and 받아쓰기.txt in the meeting folder `folder` as
// the page shows them; nothing when the file is missing, unreadable or not
// valid UTF-8 (such a text would not survive the page's JSON).
std::optional<std::string> read_minutes(const std::filesystem::path& folder);
std::optional<std::string> read_transcript(const std::filesystem::path& folder);

}  // namespace corvalen::store
