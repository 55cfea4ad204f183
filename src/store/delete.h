#pragma once
// Deleting a meeting, or only its recordings, by moving it to the desktop's
// trash (restorable from the file manager) or, as a separate and explicit
// choice where no trash is available, for good. Every deletion of a meeting
// goes through delete_meeting (the search index notices the folder gone by
// itself, at its next query).

#include <string_view>

#include "core/error.h"
#include "platform/trash.h"

namespace corvalen::store {

// Refusals: a meeting that is being recorded or processed keeps its files.
inline constexpr std::string_view kDeleteWhileRecording = "녹음 중인 회의는 지울 수 없음";
inline constexpr std::string_view kDeleteWhileProcessing = "정리 중인 회의는 지울 수 없음";

enum class DeletePart {
  Meeting,     // the whole folder
  Recordings,  // mic.wav and system.wav; meta.json, the transcript and the minutes stay
};

enum class DeleteWay {
  Trash,
  Permanently,  // only when the user chose it after the trash was unavailable
};

enum class DeleteOutcome {
  Deleted,
  TrashUnavailable,  // the folder's file system has no trash; nothing was deleted
};

// Deletes `part` of meeting `id`. Fails with kNoSuchMeeting when its meta.json
// cannot be read, with kDeleteWhileRecording when it is the meeting being
// recorded now (is_live_recording), with kDeleteWhileProcessing by its stored
// status (the caller adds what only it knows, such as a run that is
// starting), or with the file's name and the system's text. Recordings that
// are already gone are skipped. Runs on the caller's thread.
Result<DeleteOutcome> delete_meeting(std::string_view id, DeletePart part, DeleteWay way, platform::Trash& trash);

}  // namespace corvalen::store
