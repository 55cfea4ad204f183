/*
 * Turns capture-stream and recording events into at most one pending offer. streams_ maps each
 * counted stream id to its application, and sessions_ counts the live streams per application, so
 * a session lasts from its first stream to its last end. spent marks a session whose start offer
 * is used up. While recording, captured_while_recording_, last_capture_end_ and end_dismissed_
 * decide the end offer. offer() and next_change() only read this state at a time the caller
 * supplies.
 */
#include "awareness/call_detector.h"

#include <fmt/format.h>

namespace corvalen::awareness {

// Every kind other than Start is named "end".
const char* kind_name(Offer::Kind kind) { return kind == Offer::Kind::Start ? "start" : "end"; }

std::string offer_title(const Offer& offer) {
  return offer.kind == Offer::Kind::Start ? "회의를 녹음할까요?" : "회의가 끝났나요?";
}

std::string offer_body(const Offer& offer) {
  if (offer.kind == Offer::Kind::End) return "";
  // End offers have no body, and an unnamed application gets the fallback name.
  return fmt::format("{}에서 마이크를 쓰고 있음", offer.application.empty() ? "다른 앱" : offer.application);
}

std::string offer_action(const Offer& offer) { return offer.kind == Offer::Kind::Start ? "녹음 시작" : "녹음 끝내기"; }

void CallDetector::stream_started(const CaptureStream& stream, Clock::time_point now) {
  // Monitor streams, our own streams and ids already counted are ignored; a repeated start of id 1
  // at 3 s does not restart its wait.
  if (stream.monitor || stream.ours || streams_.contains(stream.id)) return;
  streams_.emplace(stream.id, stream.application);
  Session& session = sessions_[stream.application];
  // since is set only by the session's first stream, so later streams of the same application do
  // not push its offer further out.
  if (session.streams++ == 0) session.since = now;
  // A recording that is running covers this capture.
  if (recording_) {
    session.spent = true;
    captured_while_recording_ = true;
    end_dismissed_ = false;
  }
}

void CallDetector::stream_ended(std::uint32_t id, Clock::time_point now) {
  const auto found = streams_.find(id);
  if (found == streams_.end()) return;
  // The session is looked up before the stream entry is erased, because its key comes from that
  // entry.
  const auto session = sessions_.find(found->second);
  streams_.erase(found);
  if (session == sessions_.end() || --session->second.streams > 0) return;
  // Removing the session means the application's next capture starts a fresh, unspent session.
  sessions_.erase(session);
  // Only the last application to stop sets this. If VideoCall ends at 3 s while Browser runs until
  // 110 s, the end offer is due at 170 s.
  if (recording_ && sessions_.empty()) last_capture_end_ = now;
}

void CallDetector::recording_changed(bool recording) {
  // Repeating the current state must not reset the end-offer bookkeeping.
  if (recording == recording_) return;
  recording_ = recording;
  captured_while_recording_ = false;
  last_capture_end_.reset();
  end_dismissed_ = false;
  if (!recording) return;
  // Whatever captures now is what this recording is about.
  for (auto& [application, session] : sessions_) session.spent = true;
  if (!sessions_.empty()) captured_while_recording_ = true;
}

void CallDetector::dismiss(Clock::time_point now) {
  // Recomputes what is shown at now, so dismissing when nothing is offered changes nothing.
  const auto shown = offer(now);
  if (!shown) return;
  if (shown->kind == Offer::Kind::End) {
    end_dismissed_ = true;
    return;
  }
  // at() cannot throw here, because the offered application was just picked from sessions_.
  sessions_.at(shown->application).spent = true;
}

std::optional<Offer> CallDetector::offer(Clock::time_point now) const {
  if (recording_) {
    if (!captured_while_recording_ || end_dismissed_ || !sessions_.empty() || !last_capture_end_) return std::nullopt;
    // With the last capture ending at 100 s and end_after at 60 s, there is no offer at 159.9 s
    // and an offer at 160 s.
    if (now - *last_capture_end_ < timings_.end_after) return std::nullopt;
    return Offer{Offer::Kind::End, ""};
  }
  // The application that has captured longest of those not yet offered.
  const std::string* application = nullptr;
  Clock::time_point since{};
  for (const auto& [name, session] : sessions_) {
    // An offer is due once exactly start_after has passed. Strict comparisons keep the earliest
    // since, and on a tie the first name in map order.
    if (session.spent || now - session.since < timings_.start_after) continue;
    if (!application || session.since < since) {
      application = &name;
      since = session.since;
    }
  }
  if (!application) return std::nullopt;
  return Offer{Offer::Kind::Start, *application};
}

std::optional<Clock::time_point> CallDetector::next_change(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  // Keeps the earliest time strictly after now; a time already reached means the offer is shown
  // and nothing remains to wait for.
  auto consider = [&](Clock::time_point at) {
    if (at > now && (!next || at < *next)) next = at;
  };
  if (recording_) {
    if (captured_while_recording_ && !end_dismissed_ && sessions_.empty() && last_capture_end_)
      consider(*last_capture_end_ + timings_.end_after);
    return next;
  }
  // Spent sessions never yield a start offer, so they set no timer.
  for (const auto& [name, session] : sessions_)
    if (!session.spent) consider(session.since + timings_.start_after);
  return next;
}

}  // namespace corvalen::awareness
