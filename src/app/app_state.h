#pragma once
// The state the shell keeps for the whole run and hands to every command, the
// window-close guard and background tasks. Its one member is the recording
// slot: a mutex around the optional running recording. Empty means that no
// recording runs; at most one recording exists, and this lock enforces it.
// Nothing in it is persisted.
// Whether a recording runs: record::is_recording(state.recording).

#include "record/recording.h"

namespace corvalen::app {

struct AppState {
  record::RecordingSlot recording;
};

}  // namespace corvalen::app
