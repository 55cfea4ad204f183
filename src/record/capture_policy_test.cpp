// The capture's decisions, played step by step on a clock that the table
// sets: every moment is exact and nothing waits.

#include "record/capture_policy.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvalen::record {
namespace {

using Kind = CaptureAction::Kind;

// The recording's start on the (pretend) monotonic clock; steps give their
// moments in milliseconds after it.
constexpr std::int64_t kStartNs = 1'000'000'000'000;
// Turns milliseconds after kStartNs into monotonic nanoseconds, so at(1) is kStartNs plus
// 1,000,000.
std::int64_t at(std::int64_t ms) { return kStartNs + ms * 1'000'000; }

// Renders an action as the short text the steps expect; fields a kind does not use, such as a
// SetOk's stream, are left out and so go unchecked.
std::string describe(const CaptureAction& action) {
  const std::string source(source_name(action.source));
  switch (action.kind) {
    case Kind::EndStream: return "end " + source;
    case Kind::SetOk: return fmt::format("ok {} {}", source, action.on ? "on" : "off");
    case Kind::SetSilent: return fmt::format("silent {} {}", source, action.on ? "on" : "off");
    case Kind::StartStream:
      return fmt::format("start {} {} #{} {}", source, action.stream_kind == StreamKind::First ? "first" : "next",
                         action.stream, action.device);
    case Kind::Warn: return action.text;
  }
  // Reached only for a kind outside the enumerators.
  return "?";
}

// Milliseconds after the start of each source's last block and last sound; 0: none yet.
struct Figures {
  // Zero stays zero when converted at the tick, so a figure can never sit exactly at the
  // recording's start.
  std::int64_t mic_delivery = 0, mic_sound = 0, system_delivery = 0, system_sound = 0;
};

// One call on the policy and the exact ordered actions it must return; each builder below fills
// only the fields its op reads.
struct Step {
  enum class Op { Tick, Fail, Follow, Start } op;
  std::int64_t ms = 0;  // Tick: now; Start: when the stream was started
  Figures figures{};
  AudioSource source = AudioSource::Mic;                     // Fail, Start
  std::uint64_t stream = 0;                                  // Fail
  std::string text{};                                        // Fail; Start when NotStarted
  std::optional<std::string> mic_device{}, system_device{};  // Follow
  StartOutcome outcome = StartOutcome::Started;              // Start: answers the last Follow's start of `source`
  std::vector<std::string> expected{};
};

Step tick(std::int64_t ms, Figures figures, std::vector<std::string> expected) {
  return {.op = Step::Op::Tick, .ms = ms, .figures = figures, .expected = std::move(expected)};
}
Step fail(AudioSource source, std::uint64_t stream, std::string text, std::vector<std::string> expected) {
  return {.op = Step::Op::Fail,
          .source = source,
          .stream = stream,
          .text = std::move(text),
          .expected = std::move(expected)};
}
Step follow(std::optional<std::string> mic, std::optional<std::string> system, std::vector<std::string> expected) {
  return {.op = Step::Op::Follow,
          .mic_device = std::move(mic),
          .system_device = std::move(system),
          .expected = std::move(expected)};
}
// text matters only for NotStarted, where a running source's refusal is noted with it.
Step start(AudioSource source, StartOutcome outcome, std::int64_t ms, std::vector<std::string> expected,
           std::string text = {}) {
  return {.op = Step::Op::Start,
          .ms = ms,
          .source = source,
          .text = std::move(text),
          .outcome = outcome,
          .expected = std::move(expected)};
}

// Every initially running stream counts as started 1 ms in, so with the 5 s limit a stream that
// never delivers stalls at 5,001 ms and not before.
CapturePolicy::Initial running(std::string device, std::uint64_t stream) {
  return {.state = SourceState::Running, .device = std::move(device), .stream = stream, .stream_started_ns = at(1)};
}
// Waiting and Off sources carry no device or stream.
const CapturePolicy::Initial kWaiting{.state = SourceState::Waiting};
const CapturePolicy::Initial kOff{.state = SourceState::Off};

// One scenario: how both sources came out of the start, then the steps played on a single policy.
struct Case {
  std::string name;
  std::array<CapturePolicy::Initial, 2> initial;
  std::vector<Step> steps;
};

constexpr AudioSource kMic = AudioSource::Mic;
constexpr AudioSource kSystem = AudioSource::System;
// The microphone's stall warning, expected only once even after a second stall.
const std::string kMicStalled = "마이크 녹음 끊김: 소리 데이터가 안 들어옴";

// In the first case the microphone last delivered at 100 ms, so the gap is 4,900 ms at 5,000 ms
// and reaches 5 s at 5,100 ms, ending the stream. Its replacement started at 5,200 ms, so at 6,000
// ms the old figure counts as 5,200 and nothing stalls. The block at 6,050 ms comes after that
// start and turns ok on, and at 11,050 ms the gap is 5 s again.
TEST(CapturePolicy, DecidesStallsSilenceFailuresAndDevicesStepByStep) {
  // In the hour case, the last sound at 3,723,000 ms is 29,999 ms old at the first tick and 30 s
  // old at the second, and 3,723 s reads 1:02:03. In the failure case the initial streams are 1
  // and 4, so restarts are #5 and #6; the report for stream 3 is ignored, and only a new text is
  // noted again.
  const std::vector<Case> cases = {
      {"a stream that delivers nothing for the stall limit is ended, replaced and ok once it delivers",
       {running("mic", 1), running("out", 1)},
       {tick(5'000, {.mic_delivery = 100, .mic_sound = 100, .system_delivery = 4'990}, {}),
        tick(5'100, {.mic_delivery = 100, .mic_sound = 100, .system_delivery = 5'090}, {"end Mic", kMicStalled}),
        follow("mic", "out", {"start Mic next #2 mic"}), start(kMic, StartOutcome::Started, 5'200, {"ok Mic off"}),
        tick(6'000, {.mic_delivery = 100, .system_delivery = 5'990}, {}),
        tick(6'100, {.mic_delivery = 6'050, .system_delivery = 6'090}, {"ok Mic on"}),
        // A second stall is not noted again.
        tick(11'050, {.mic_delivery = 6'050, .mic_sound = 11'000, .system_delivery = 11'000}, {"end Mic"})}},
      {"a stream that never delivers stalls counting from its start",
       {running("mic", 1), kOff},
       {tick(5'000, {}, {}), tick(5'001, {}, {"end Mic", kMicStalled})}},
      {"a microphone of only zeros is flagged once per episode and cleared by sound or by its stream's end",
       {running("mic", 1), running("out", 1)},
       {tick(30'000, {.mic_delivery = 29'999, .mic_sound = 1'000, .system_delivery = 29'999}, {}),
        tick(31'000, {.mic_delivery = 30'999, .mic_sound = 1'000, .system_delivery = 30'999},
             {"silent Mic on", "마이크 소리 없음: 0:01부터 0만 들어옴"}),
        tick(32'000, {.mic_delivery = 31'999, .mic_sound = 1'000, .system_delivery = 31'999}, {}),
        tick(33'000, {.mic_delivery = 32'999, .mic_sound = 32'500, .system_delivery = 32'999}, {"silent Mic off"}),
        tick(63'000, {.mic_delivery = 62'999, .mic_sound = 32'500, .system_delivery = 62'999},
             {"silent Mic on", "마이크 소리 없음: 0:32부터 0만 들어옴"}),
        fail(kMic, 1, "Entity killed", {"end Mic", "마이크 녹음 끊김: Entity killed"}),
        tick(64'000, {.mic_delivery = 62'999, .mic_sound = 32'500, .system_delivery = 63'999}, {"silent Mic off"})}},
      {"the system sound's zeros are only nothing playing",
       {running("mic", 1), running("out", 1)},
       {tick(40'000, {.mic_delivery = 39'999, .mic_sound = 39'999, .system_delivery = 39'999}, {})}},
      {"silence that began after an hour is told as h:mm:ss",
       {running("mic", 1), kOff},
       {tick(3'752'999, {.mic_delivery = 3'752'998, .mic_sound = 3'723'000}, {}),
        tick(3'753'000, {.mic_delivery = 3'752'999, .mic_sound = 3'723'000},
             {"silent Mic on", "마이크 소리 없음: 1:02:03부터 0만 들어옴"})}},
      {"a failure is noted once per text and one from a replaced stream is old news",
       {running("mic", 1), running("out", 4)},
       {fail(kSystem, 3, "Entity killed", {}),
        fail(kSystem, 4, "Entity killed", {"end System", "시스템 소리 녹음 끊김: Entity killed"}),
        fail(kSystem, 4, "Entity killed", {}), follow("mic", "out", {"start System next #5 out"}),
        start(kSystem, StartOutcome::Started, 2'000, {"ok System on"}),
        fail(kSystem, 5, "Entity killed", {"end System"}), follow("mic", "out", {"start System next #6 out"}),
        start(kSystem, StartOutcome::Started, 3'000, {"ok System on"}),
        fail(kSystem, 6, "Connection terminated", {"end System", "시스템 소리 녹음 끊김: Connection terminated"})}},
      {"a running source follows its default to another device; one that refuses to start is down and noted",
       {running("mic", 1), running("out", 1)},
       {follow("mic", "out", {}), follow("mic", std::nullopt, {}),
        follow("mic", "headset", {"start System next #2 headset"}),
        start(kSystem, StartOutcome::Started, 1'000, {"ok System on"}),
        follow("usb-mic", "headset", {"start Mic next #3 usb-mic"}), start(kMic, StartOutcome::NotOpened, 1'100, {}),
        follow("usb-mic", "headset", {"start Mic next #4 usb-mic"}),
        start(kMic, StartOutcome::NotStarted, 1'200, {"end Mic", "마이크 녹음 끊김: Device busy"}, "Device busy"),
        // Down: a refusal now loses nothing and is not noted.
        follow("usb-mic", "headset", {"start Mic next #5 usb-mic"}),
        start(kMic, StartOutcome::NotStarted, 2'200, {"end Mic"}, "Device busy"),
        follow("usb-mic", "headset", {"start Mic next #6 usb-mic"}),
        start(kMic, StartOutcome::Started, 3'200, {"ok Mic on"})}},
      {"a waiting source starts on the first device there is and waits on through refusals; an off one never",
       {kWaiting, kOff},
       {follow(std::nullopt, "out", {}), follow("mic", "out", {"start Mic first #1 mic"}),
        start(kMic, StartOutcome::NotOpened, 1'000, {}), follow("mic", "out", {"start Mic first #2 mic"}),
        start(kMic, StartOutcome::NotStarted, 2'000, {}, "Device busy"),
        tick(9'000, {}, {}),  // a waiting source does not stall
        follow("mic", "out", {"start Mic first #3 mic"}), start(kMic, StartOutcome::Started, 9'500, {"ok Mic on"}),
        tick(14'499, {}, {}), tick(14'500, {}, {"end Mic", kMicStalled})}},
  };
  // Each case gets a fresh policy, so noted warnings and stream numbers never carry over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These limits equal the Limits defaults, written out so the case timings can be read against
    // them.
    CapturePolicy policy({.stall = std::chrono::seconds(5), .silence = std::chrono::seconds(30)}, kStartNs, c.initial);
    // Holds the latest follow's actions so a Start step answers the StartStream that follow gave
    // its source; a Start without one fails the assertion, which returns from the whole test and
    // skips the remaining cases.
    std::vector<CaptureAction> last_follow;
    for (std::size_t n = 0; n < c.steps.size(); ++n) {
      const Step& step = c.steps[n];
      // Steps are counted from 1, so a failure names the step as counted in its case.
      SCOPED_TRACE(fmt::format("step {}", n + 1));
      std::vector<CaptureAction> actions;
      switch (step.op) {
        case Step::Op::Tick: {
          // Keeps 0 as the policy's nothing-yet instead of turning it into the recording's start.
          auto ns = [](std::int64_t ms) { return ms == 0 ? 0 : at(ms); };
          const Figures& f = step.figures;
          actions = policy.on_tick(
              at(step.ms), {{{ns(f.mic_delivery), ns(f.mic_sound)}, {ns(f.system_delivery), ns(f.system_sound)}}});
          break;
        }
        case Step::Op::Fail: actions = policy.on_stream_failed(step.source, step.stream, step.text); break;
        // The follow result is both checked and kept for the Start steps after it.
        case Step::Op::Follow: actions = last_follow = policy.follow({step.mic_device, step.system_device}); break;
        case Step::Op::Start: {
          const auto started = std::ranges::find_if(
              last_follow, [&](const CaptureAction& action) { return action.source == step.source; });
          ASSERT_NE(started, last_follow.end());
          // Passes the follow action itself, so on_start sees its stream number, device and kind.
          actions = policy.on_start(*started, step.outcome, at(step.ms), step.text);
          break;
        }
      }
      std::vector<std::string> described;
      for (const CaptureAction& action : actions) described.push_back(describe(action));
      // Order matters, since the capture thread carries out actions in the order given.
      EXPECT_EQ(described, step.expected);
    }
  }
}

TEST(CapturePolicy, LooksAtOnceAfterANoticeOrAFailureEverySecondWhileSomethingIsMissingAndElseEveryThirtySeconds) {
  // Default limits; the microphone runs and the system sound waits, so the one-second retry
  // applies at first.
  CapturePolicy policy({}, kStartNs, {running("mic", 1), kWaiting});
  EXPECT_TRUE(policy.look_due(at(0)));  // the first look comes at once
  // Looking clears the initial wish to look and sets the next look one second on, at 1,000 ms.
  policy.looked(at(0), true);
  EXPECT_FALSE(policy.look_due(at(999)));
  EXPECT_TRUE(policy.look_due(at(1'000)));  // the system sound still waits

  // Only the waiting system sound gets a start, numbered #2 after the microphone's initial #1,
  // because the microphone already runs on its default.
  auto starts = policy.follow({"mic", "out"});
  ASSERT_EQ(starts.size(), 1u);
  policy.on_start(starts[0], StartOutcome::Started, at(1'000));
  policy.looked(at(1'000), false);
  EXPECT_TRUE(policy.look_due(at(2'000)));  // no device watch: nothing would tell of a change
  // Now every source runs and the watch works, so the next look is 30 s on: 2,000 + 30,000 =
  // 32,000 ms.
  policy.looked(at(2'000), true);
  EXPECT_FALSE(policy.look_due(at(31'999)));
  EXPECT_TRUE(policy.look_due(at(32'000)));

  // A notice overrides the 33,000 ms schedule set here.
  policy.looked(at(3'000), true);
  policy.on_notice();
  EXPECT_TRUE(policy.look_due(at(3'001)));
  policy.looked(at(3'001), true);
  EXPECT_FALSE(policy.look_due(at(3'002)));
  // Stream 1 is not the system sound's current stream #2, so nothing ends, yet a look is still
  // wanted.
  policy.on_stream_failed(kSystem, 1, "old news");
  EXPECT_TRUE(policy.look_due(at(3'002)));  // any report makes the devices looked at
  policy.looked(at(3'002), true);
  // The microphone delivered 1 ms ago and the system sound's zero sound figure is ignored, so
  // nothing stalls and the next look stays at 33,002 ms.
  policy.on_tick(at(10'000), {{{at(9'999), at(9'999)}, {at(9'999), 0}}});
  EXPECT_FALSE(policy.look_due(at(10'000)));
  // The microphone's last block is now 10,001 ms old, past the 5 s stall limit, so it goes Down
  // and a look is wanted at once.
  policy.on_tick(at(20'000), {{{at(9'999), at(9'999)}, {at(19'999), 0}}});
  EXPECT_TRUE(policy.look_due(at(20'000)));  // the microphone stalled
  EXPECT_EQ(policy.state(kMic), SourceState::Down);
}

}  // namespace
}  // namespace corvalen::record
