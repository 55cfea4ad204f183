#pragma once
// Call detection: from the microphone capture streams of other applications
// and our own recording state, when to offer to record ("회의를 녹음할까요?")
// and when to offer to stop ("회의가 끝났나요?"). It never starts or stops a
// recording itself; the caller shows the offer and acts on its answer.
//
// A start offer appears while no recording runs once an application has
// captured a microphone for `start_after`; it names the application and
// stays until that application stops capturing, a recording starts, or it is
// dismissed. Each capture session of an application (from its first stream
// to its last ending) gets at most one offer: a dismissed offer, or one a
// recording answered, comes back only when the application captures anew.
// Streams on monitor sources (what the speakers play) and our own streams
// count for nothing.
//
// An end offer appears while recording once no other application has
// captured for `end_after` after one did during this recording; it stays
// until a capture starts again, the recording stops, or it is dismissed
// (then only a new capture that ends brings it back).
//
// Pure state: the caller feeds events with their times (monotonic) and asks
// offer(now) after each, and again at next_change().

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/capture_watch.h"

namespace corvalen::awareness {

using Clock = std::chrono::steady_clock;

// Streams as the capture watch reports them.
using platform::CaptureStream;

struct Offer {
  enum class Kind { Start, End };
  Kind kind = Kind::Start;
  std::string application;  // Start: who captures the microphone

  bool operator==(const Offer&) const = default;
};

// "start" / "end": the kind as the page and the notifications name it.
const char* kind_name(Offer::Kind kind);
// "회의를 녹음할까요?" / "회의가 끝났나요?"
std::string offer_title(const Offer& offer);
// Start: "{application}에서 마이크를 쓰고 있음" ("다른 앱" when it has no name); End: "".
std::string offer_body(const Offer& offer);
// "녹음 시작" / "녹음 끝내기"
std::string offer_action(const Offer& offer);

struct DetectorTimings {
  Clock::duration start_after = std::chrono::seconds(5);
  Clock::duration end_after = std::chrono::seconds(60);
};

class CallDetector {
 public:
  explicit CallDetector(DetectorTimings timings = {}) : timings_(timings) {}

  // A capture stream appeared (or is there at the first look).
  void stream_started(const CaptureStream& stream, Clock::time_point now);
  // A capture stream ended; unknown ids are ignored.
  void stream_ended(std::uint32_t id, Clock::time_point now);
  // Our recording started or stopped.
  void recording_changed(bool recording);
  // The user dismissed the offer offer(now) shows.
  void dismiss(Clock::time_point now);

  // The offer that holds at `now`; nothing when none.
  std::optional<Offer> offer(Clock::time_point now) const;
  // The next moment at which offer() may change without any event.
  std::optional<Clock::time_point> next_change(Clock::time_point now) const;

 private:
  // One application's capture session: from its first stream to its last ending.
  struct Session {
    Clock::time_point since;
    int streams = 0;
    bool spent = false;  // its offer was dismissed or answered by a recording
  };

  DetectorTimings timings_;
  std::map<std::uint32_t, std::string> streams_;  // counted streams and their application
  std::map<std::string, Session> sessions_;       // by application
  bool recording_ = false;
  // During a recording: another application captured since it started.
  bool captured_while_recording_ = false;
  std::optional<Clock::time_point> last_capture_end_;
  bool end_dismissed_ = false;
};

}  // namespace corvalen::awareness
