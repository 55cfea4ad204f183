#pragma once
// Start-up repair of meetings that a previous run left unfinished. Runs on the
// main thread before the window exists, so it emits no events.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvalen::app {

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
// either file it stays); a meeting found in "processing" keeps its seconds. Meetings in any other state are not
// touched. A record that cannot be written is kept in memory as the meeting's
// record (store::write_meta_kept) and logged: "복구 기록 실패: {id}: meta.json: …".
void repair_interrupted_meetings();

// Narrows the meetings folder and each meeting folder directly inside it to
// 0700 where group or others have any access (folders an older version made
// 0755). Symbolic links and everything else are left alone; a folder that
// cannot be narrowed or listed is logged ("폴더 권한 좁히기 실패: {folder}: …")
// and the start goes on.
void make_meetings_private();

}  // namespace corvalen::app
