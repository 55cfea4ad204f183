#pragma once
// What the start-up makes of the meetings before the window exists: the
// meetings a previous run left unfinished, and the folders' modes. Emits no
// events and logs nothing; the failures are answered for the caller to log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/error.h"

namespace corvalen::store {

// Fixes the size fields of one of our WAV files (audio::repair_size_fields)
// and answers the whole seconds of audio it holds; nothing for a missing,
// unreadable or foreign file.
std::optional<std::uint64_t> repaired_seconds(const std::filesystem::path& path);

// Every listed meeting in "recording" or "processing" becomes "error" with
// stage "정리 안 됨" and error "앱이 중간에 꺼졌습니다"; id, title, started,
// warnings stay. For a meeting found in "recording", mic.wav and system.wav
// first get their size fields fixed, so the audio that reached the disk can
// be processed again, and seconds becomes the length of the longer of the two
// in whole seconds (the stop that would have stored it never came; without
// either file it stays); a meeting found in "processing" keeps its seconds.
// Meetings in any other state are not touched. A record that cannot be
// written is kept in memory as the meeting's record (write_meta_kept); its
// failure is answered as "{id}: meta.json: …", one per such meeting.
std::vector<Error> repair_interrupted_meetings();

// Narrows base_dir() and each meeting folder directly inside it to 0700
// where group or others have any access (folders an older version made
// 0755). Symbolic links and everything else are left alone. Answers a
// failure per folder that could not be narrowed, and one when the base
// folder could not be listed ("{folder}: …"); a missing base folder is none.
std::vector<Error> make_meetings_private();

}  // namespace corvalen::store
