#pragma once
// The start-up's repair of the meetings (store/repair.h), with its failures
// logged. Runs on the main thread before the window exists, so it emits no
// events.

namespace corvalen::app {

// store::repair_interrupted_meetings; a record that cannot be written is
// logged: "복구 기록 실패: {id}: meta.json: …".
void repair_interrupted_meetings();

// store::make_meetings_private; a folder that cannot be narrowed or listed
// is logged ("폴더 권한 좁히기 실패: {folder}: …") and the start goes on.
void make_meetings_private();

}  // namespace corvalen::app
