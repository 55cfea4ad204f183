#include "app/close_guard.h"

namespace corvalen::app {

platform::CloseAction guard_close(bool recording_running, EventSink& events) {
  if (!recording_running) return platform::CloseAction::Allow;
  events.emit("close-blocked", json::Value());
  return platform::CloseAction::Prevent;
}

}  // namespace corvalen::app
