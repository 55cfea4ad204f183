#pragma once
// Drives the call detector for the running app: capture notices (from the
// audio server's thread) and recording changes go in, timers are set from the
// detector's next change (nothing polls), and every change of the offer the
// user should see is emitted as the event "offer" with
// {kind: "start"|"end"|"none", app, title, body, action}. Acting on an offer
// is the caller's: this class never starts or stops anything.
//
// All members may be called from any thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "awareness/call_detector.h"
#include "core/events.h"
#include "core/json.h"
#include "core/runtime.h"

namespace corvalen::awareness {

class CallOffers {
 public:
  CallOffers(runtime::Runtime& runtime, EventSink& events, bool enabled, DetectorTimings timings = {});

  // A capture stream appeared (started) or ended, as the capture watch says.
  void capture_changed(const CaptureStream& stream, bool started);
  // Our recording started or stopped.
  void recording_changed(bool recording);
  // The user turned the offers on or off ("회의 알림"); off shows none.
  void set_enabled(bool enabled);
  // The user dismissed the offer shown now.
  void dismiss();
  // Told every change of the shown offer, in order, right after its event
  // (the desktop notification follows it). Set before any notice arrives;
  // called on the notifying thread with the offers locked, so it must only
  // hand the change on.
  void on_change(std::function<void(const std::optional<Offer>&)> listener);

  // The offer shown now; nothing when none (or when turned off).
  std::optional<Offer> current() const;
  // current() as the page reads it: the event's payload.
  json::Value current_json() const;

 private:
  // Emits when the shown offer changed and sets a timer for the next change.
  // Called with mutex_ held.
  void refresh_locked(Clock::time_point now);
  std::optional<Offer> shown_locked(Clock::time_point now) const;
  void on_timer();

  runtime::Runtime& runtime_;
  EventSink& events_;
  mutable std::mutex mutex_;
  CallDetector detector_;
  bool enabled_;
  std::optional<Offer> last_shown_;
  std::function<void(const std::optional<Offer>&)> listener_;
  std::optional<Clock::time_point> timer_due_;
};

// The "offer" payload for `offer` (kind "none" with empty texts when nothing).
json::Value offer_json(const std::optional<Offer>& offer);

}  // namespace corvalen::awareness
