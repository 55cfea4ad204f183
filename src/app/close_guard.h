#pragma once
// The window's close request: refused while a recording runs, so the meeting
// cannot be cut off by closing the window; while a processing run goes on,
// the window closes at once but the process stays until every run has ended
// (quit_when_idle), so no meeting is left half processed. Main thread.

#include "core/events.h"
#include "platform/shell.h"

namespace corvalen::app {

// Prevent, after emitting "close-blocked" with a null payload, when
// `recording_running`; Hide when `processing_running`; Allow otherwise (the
// window closes and the app ends).
platform::CloseAction guard_close(bool recording_running, bool processing_running, EventSink& events);

// Whether a process whose window was closed should end now: its window is not
// shown again and nothing runs that the close left to finish.
bool should_quit(bool window_shown, bool recording_running, bool processing_running);

}  // namespace corvalen::app
