#pragma once
// The window's close request: refused while a recording runs, so the meeting
// cannot be cut off by closing the window. Main thread.

#include "core/events.h"
#include "platform/shell.h"

namespace corvalen::app {

// Prevent, after emitting "close-blocked" with a null payload, when
// `recording_running`; Allow otherwise (the window closes and the app ends).
platform::CloseAction guard_close(bool recording_running, EventSink& events);

}  // namespace corvalen::app
