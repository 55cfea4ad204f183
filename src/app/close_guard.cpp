/*
 * Decides what a window close does from what is running, and whether a process with a closed
 * window may end.
 */
#include "app/close_guard.h"

#include "core/bridge.h"

namespace corvalen::app {

platform::CloseAction guard_close(bool recording_running, bool processing_running, EventSink& events) {
  // Checked first, so a recording while processing still prevents.
  if (recording_running) {
    events.emit(bridge::kEventCloseBlocked, json::Value());
    return platform::CloseAction::Prevent;
  }
  return processing_running ? platform::CloseAction::Hide : platform::CloseAction::Allow;
}

bool should_quit(bool window_shown, bool recording_running, bool processing_running) {
  return !window_shown && !recording_running && !processing_running;
}

}  // namespace corvalen::app
