/*
 * Wraps a CallDetector for the running program, feeding every event under one mutex with the real
 * steady clock. refresh_locked compares the offer now shown with the last one and, only on a
 * change, emits kEventOffer with its JSON form and calls the listener. The enabled switch hides
 * offers without pausing the detector. A runtime timer set for next_change makes offers that
 * appear through time alone get emitted too. Methods ending in _locked expect mutex_ to be held.
 */
#include "awareness/call_offers.h"

#include "core/bridge.h"

namespace corvalen::awareness {

// Always the same five keys; with no offer, kind is "none" and the other four are empty strings.
json::Value offer_json(const std::optional<Offer>& offer) {
  json::Value value = json::Value::object();
  value["kind"] = offer ? kind_name(offer->kind) : "none";
  value["app"] = offer ? offer->application : "";
  value["title"] = offer ? offer_title(*offer) : "";
  value["body"] = offer ? offer_body(*offer) : "";
  value["action"] = offer ? offer_action(*offer) : "";
  return value;
}

CallOffers::CallOffers(runtime::Runtime& runtime, EventSink& events, bool enabled, DetectorTimings timings)
    : runtime_(runtime), events_(events), detector_(timings), enabled_(enabled) {}

void CallOffers::capture_changed(const CaptureStream& stream, bool started) {
  std::lock_guard lock(mutex_);
  // The clock is read under the lock, so the detector receives event times in the order the events
  // are fed.
  const auto now = Clock::now();
  if (started)
    detector_.stream_started(stream, now);
  else
    detector_.stream_ended(stream.id, now);
  refresh_locked(now);
}

void CallOffers::recording_changed(bool recording) {
  std::lock_guard lock(mutex_);
  detector_.recording_changed(recording);
  refresh_locked(Clock::now());
}

void CallOffers::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
  refresh_locked(Clock::now());
}

void CallOffers::dismiss() {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  // An offer the user never saw (turned off) is not theirs to dismiss.
  if (shown_locked(now)) detector_.dismiss(now);
  refresh_locked(now);
}

// Replaces any earlier listener. It is invoked from refresh_locked while mutex_ is held.
void CallOffers::on_change(std::function<void(const std::optional<Offer>&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::optional<Offer> CallOffers::current() const {
  std::lock_guard lock(mutex_);
  return shown_locked(Clock::now());
}

// Locks through current(); the JSON is built after the lock is released.
json::Value CallOffers::current_json() const { return offer_json(current()); }

std::optional<Offer> CallOffers::shown_locked(Clock::time_point now) const {
  // When turned off, nothing shows, but the detector's state keeps advancing.
  if (!enabled_) return std::nullopt;
  return detector_.offer(now);
}

void CallOffers::refresh_locked(Clock::time_point now) {
  const auto shown = shown_locked(now);
  // Only a change is announced, so repeated refreshes with the same offer emit nothing.
  if (shown != last_shown_) {
    last_shown_ = shown;
    events_.emit(bridge::kEventOffer, offer_json(shown));
    if (listener_) listener_(shown);
  }
  // The detector keeps its clock while turned off, so an offer that falls due
  // meanwhile shows when the switch comes back on.
  const auto due = detector_.next_change(now);
  // No new timer is needed when nothing is due, or when a pending timer still lies ahead and fires
  // no later than the due time. For example, a pending 6 s timer covers a due time of 6 s.
  if (!due || (timer_due_ && *timer_due_ <= *due && *timer_due_ > now)) return;
  timer_due_ = due;
  (void)runtime_.spawn_after(*due - now, [this] { on_timer(); });
}

void CallOffers::on_timer() {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  // A timer that has fired is forgotten, so refresh_locked can schedule the next one.
  if (timer_due_ && *timer_due_ <= now) timer_due_.reset();
  refresh_locked(now);
}

}  // namespace corvalen::awareness
