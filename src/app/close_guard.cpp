#include "app/close_guard.h"

#include "core/bridge.h"

namespace corvalen::app {

platform::CloseAction guard_close(bool recording_running, EventSink& events) {
  if (!recording_running) return platform::CloseAction::Allow;
  events.emit(bridge::kEventCloseBlocked, json::Value());
  return platform::CloseAction::Prevent;
}

}  // namespace corvalen::app
