// Call detection as a table of timed event sequences on a made-up clock.

#include "awareness/call_detector.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvalen::awareness {
namespace {

using namespace std::chrono_literals;

// One step of a scenario, `at` seconds after its start.
struct Step {
  // op chooses which fields matter: stream for Start and End, expected for Expect. Every other op
  // uses only at.
  enum class Op { Start, End, Record, StopRecording, Dismiss, Expect } op;
  double at = 0;
  CaptureStream stream{};
  std::optional<Offer> expected{};
};

// The three capture helpers differ only in the two flags passed after the application name.
Step capture(double at, std::uint32_t id, std::string application) {
  return {Step::Op::Start, at, CaptureStream{id, std::move(application), false, false}};
}
Step monitor_capture(double at, std::uint32_t id, std::string application) {
  return {Step::Op::Start, at, CaptureStream{id, std::move(application), true, false}};
}
Step own_capture(double at, std::uint32_t id) {
  return {Step::Op::Start, at, CaptureStream{id, "Corvalen", false, true}};
}
// Only the id is read, since stream_ended looks the stream up by id alone.
Step ended(double at, std::uint32_t id) { return {Step::Op::End, at, CaptureStream{id, "", false, false}}; }
// The time is kept for readability only; recording_changed takes no time.
Step recording(double at) { return {Step::Op::Record, at}; }
Step stopped(double at) { return {Step::Op::StopRecording, at}; }
Step dismissed(double at) { return {Step::Op::Dismiss, at}; }
// Expects no offer at this moment.
Step none(double at) { return {Step::Op::Expect, at}; }
Step start_offer(double at, std::string application) {
  return {Step::Op::Expect, at, {}, Offer{Offer::Kind::Start, std::move(application)}};
}
Step end_offer(double at) { return {Step::Op::Expect, at, {}, Offer{Offer::Kind::End, ""}}; }

// Turns offers into strings such as "start(VideoCall)", "end()" or "none", so that a failed
// comparison prints something readable.
std::string describe(const std::optional<Offer>& offer) {
  if (!offer) return "none";
  return std::string(kind_name(offer->kind)) + "(" + offer->application + ")";
}

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// Each scenario runs on a fresh detector with the default timings, 5 s to a start offer and 60 s
// to an end offer. Times are seconds from a common zero.
TEST(CallDetector, OffersFollowCapturesRecordingsAndDismissals) {
  // In the one-offer-per-session case, the capture at 32 s follows the session's end at 31 s, so
  // it is a new unspent session offered at 32 + 5 = 37 s.
  const std::vector<Scenario> scenarios = {
      {"offer after five seconds of capture, none before",
       {capture(0, 1, "VideoCall"), none(0), none(4.9), start_offer(5, "VideoCall"), start_offer(60, "VideoCall")}},
      {"a monitor capture or our own stream is no call",
       {monitor_capture(0, 1, "Screencast"), own_capture(0, 2), none(5), none(600)}},
      {"none while recording, and the capture is spent when it stops",
       {recording(0), capture(1, 1, "VideoCall"), none(10), stopped(20), none(30)}},
      {"withdrawn when the application stops capturing",
       {capture(0, 1, "VideoCall"), start_offer(6, "VideoCall"), ended(7, 1), none(7), none(20)}},
      {"one offer per session: a recording answers it",
       {capture(0, 1, "VideoCall"), start_offer(6, "VideoCall"), recording(7), none(8), stopped(20), none(30),
        ended(31, 1), capture(32, 2, "VideoCall"), none(36.9), start_offer(37, "VideoCall")}},
      {"dismissed comes back only after the application captures anew",
       {capture(0, 1, "VideoCall"), dismissed(6), none(6), none(600), ended(601, 1), capture(602, 2, "VideoCall"),
        none(606), start_offer(607, "VideoCall")}},
      {"a second stream of the same application continues its session",
       {capture(0, 1, "VideoCall"), dismissed(6), capture(10, 2, "VideoCall"), ended(11, 1), none(30), ended(40, 2),
        capture(41, 3, "VideoCall"), start_offer(46, "VideoCall")}},
      {"two applications: the longer capture first, the other after its dismissal",
       {capture(0, 1, "VideoCall"), capture(2, 2, "Browser"), start_offer(7, "VideoCall"), dismissed(8),
        start_offer(8, "Browser"), dismissed(9), none(9)}},
      {"dismissing when nothing is offered does nothing",
       {capture(0, 1, "VideoCall"), dismissed(2), start_offer(5, "VideoCall")}},
      {"an application without a name is offered too", {capture(0, 1, ""), start_offer(5, "")}},
      {"end offer sixty seconds after the last capture of the recording ended",
       {recording(0), capture(10, 1, "VideoCall"), ended(100, 1), none(159.9), end_offer(160),
        capture(170, 2, "VideoCall"), none(170), ended(180, 2), none(239), end_offer(240), dismissed(241), none(241),
        none(900), stopped(901), none(901)}},
      {"a dismissed end offer comes back after the next capture ends",
       {recording(0), capture(1, 1, "VideoCall"), ended(2, 1), end_offer(62), dismissed(63), capture(70, 2, "Browser"),
        ended(71, 2), none(130), end_offer(131)}},
      {"no end offer when nothing else captured during the recording",
       {recording(0), monitor_capture(5, 1, "Screencast"), ended(6, 1), own_capture(7, 2), ended(8, 2), none(1000)}},
      {"a capture running when the recording started counts for its end",
       {capture(0, 1, "VideoCall"), start_offer(5, "VideoCall"), recording(6), none(6), ended(10, 1), none(69),
        end_offer(70), stopped(71), none(71)}},
      {"the end waits for every application to stop",
       {recording(0), capture(1, 1, "VideoCall"), capture(2, 2, "Browser"), ended(3, 1), none(100), ended(110, 2),
        none(169), end_offer(170)}},
      {"a capture ended before the recording started does not count",
       {capture(0, 1, "VideoCall"), ended(3, 1), recording(4), none(100)}},
      {"unknown and repeated stream events are ignored",
       {ended(0, 9), capture(0, 1, "VideoCall"), capture(3, 1, "VideoCall"), start_offer(5, "VideoCall"), ended(6, 1),
        ended(6, 1), none(6)}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    CallDetector detector;
    // A default steady_clock time point serves as the scenario's zero, so only differences matter.
    const Clock::time_point zero{};
    for (const auto& step : scenario.steps) {
      // Fractional seconds are converted to clock ticks, so 4.9 lands just before the 5-second
      // threshold.
      const auto now = zero + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.at));
      switch (step.op) {
        case Step::Op::Start: detector.stream_started(step.stream, now); break;
        case Step::Op::End: detector.stream_ended(step.stream.id, now); break;
        case Step::Op::Record: detector.recording_changed(true); break;
        case Step::Op::StopRecording: detector.recording_changed(false); break;
        case Step::Op::Dismiss: detector.dismiss(now); break;
        case Step::Op::Expect:
          // The step time is printed alongside the scenario name from SCOPED_TRACE to locate the
          // failing step.
          EXPECT_EQ(describe(detector.offer(now)), describe(step.expected)) << "at " << step.at;
          break;
      }
    }
  }
}

TEST(CallDetector, NextChangeIsWhenAnOfferWillAppear) {
  CallDetector detector;
  const Clock::time_point zero{};
  EXPECT_EQ(detector.next_change(zero), std::nullopt);
  detector.stream_started({1, "VideoCall", false, false}, zero + 1s);
  // A capture starting at 1 s makes its offer due at 1 + 5 = 6 s.
  EXPECT_EQ(detector.next_change(zero + 2s), zero + 6s);
  EXPECT_EQ(detector.next_change(zero + 6s), std::nullopt);  // shown by then: nothing more to wait for
  // Recording marks the running session spent. Its end at 10 s makes the end offer due at 10 + 60
  // = 70 s.
  detector.recording_changed(true);
  detector.stream_ended(1, zero + 10s);
  EXPECT_EQ(detector.next_change(zero + 11s), zero + 70s);
  detector.recording_changed(false);
  // With no recording and no session left, nothing is due.
  EXPECT_EQ(detector.next_change(zero + 11s), std::nullopt);
}

TEST(CallDetector, OfferTexts) {
  const Offer start{Offer::Kind::Start, "VideoCall"};
  const Offer unnamed{Offer::Kind::Start, ""};
  const Offer end{Offer::Kind::End, ""};
  EXPECT_EQ(offer_title(start), "회의를 녹음할까요?");
  EXPECT_EQ(offer_body(start), "VideoCall에서 마이크를 쓰고 있음");
  EXPECT_EQ(offer_body(unnamed), "다른 앱에서 마이크를 쓰고 있음");
  EXPECT_EQ(offer_action(start), "녹음 시작");
  EXPECT_EQ(offer_title(end), "회의가 끝났나요?");
  EXPECT_EQ(offer_body(end), "");
  EXPECT_EQ(offer_action(end), "녹음 끝내기");
}

}  // namespace
}  // namespace corvalen::awareness
