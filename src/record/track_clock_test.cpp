#include "record/track_clock.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvalen::record {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// One block handed to a track: when it arrives, how long it is, whether it
// is quiet and the first of a stream, and what the track must answer.
struct Step {
  std::int64_t at_ms;
  std::uint64_t frames;
  bool quiet;
  bool new_stream;
  TrackAction expected;
};

struct Case {
  std::string name;
  TrackStart start;
  std::vector<Step> steps;
};

TEST(TrackClock, AnswersEachBlockAsTheRulesSay) {
  // 16 frames a millisecond.
  const std::vector<Case> cases = {
      {"the opening stream's first block is allowed 250 ms to come",
       TrackStart::WithRecording,
       {{200, 1600, false, true, {}}, {300, 1600, false, false, {}}}},
      {"an opening stream's first block later than that is placed where it was heard",
       TrackStart::WithRecording,
       {{400, 1600, false, true, {.pad = 4800}}, {500, 1600, false, false, {}}}},
      {"a late device's first block gets the time since the start",
       TrackStart::Late,
       {{330, 480, false, true, {.pad = 4800}}, {360, 480, false, false, {}}}},
      {"a new stream gets the time since the track's end at once, even a short one",
       TrackStart::WithRecording,
       {{20, 320, false, true, {}}, {60, 320, false, true, {.pad = 320}}}},
      {"within a stream, a late block (a busy machine) is no gap",
       TrackStart::WithRecording,
       {{100, 1600, false, true, {}}, {300, 1600, false, false, {}}, {300, 1600, false, false, {}}}},
      {"within a stream, a silence above 250 ms (a suspended sink) is filled at once",
       TrackStart::WithRecording,
       {{100, 1600, false, true, {}}, {200, 1600, false, false, {}}, {8300, 1600, false, false, {.pad = 128000}}}},
      {"a track ahead of the clock owes frames, left out of quiet blocks only",
       TrackStart::WithRecording,
       {// 2.2 s of audio in 2 s: 200 ms ahead, seen when the window closes
        // (a lag below zero is never latency).
        {0, 1600, false, true, {}},
        {2000, 33600, false, false, {}},
        // Speech is never cut; the quiet blocks after it are.
        {2100, 1600, false, false, {}},
        {2200, 1600, true, false, {.drop = 1600}},
        {2300, 1600, true, false, {.drop = 1600}},
        {2400, 1600, true, false, {}}}},
      {"a track that falls behind gets silence in small steps, in quiet blocks",
       TrackStart::WithRecording,
       {// On time over the first window, then 60 ms behind over the next:
        // owed 10 ms, paid in the next quiet block.
        {100, 1600, false, true, {}},
        {2100, 32000, false, false, {}},
        {3100, 15040, false, false, {}},
        {4100, 16000, false, false, {}},
        {4200, 1600, false, false, {}},
        {4300, 1600, true, false, {.pad = 160}},
        {4400, 1600, true, false, {}}}},
      {"a steady latency (a wireless headset's 80 ms) is learnt, not corrected, and a later gap keeps it",
       TrackStart::WithRecording,
       {{180, 1600, false, true, {}},
        {1180, 16000, false, false, {}},
        {2180, 16000, true, false, {}},
        {2280, 1600, true, false, {}},
        {10280, 1600, false, false, {.pad = 126400}}}},
  };
  for (const Case& c : cases) {
    TrackClock track(16000, c.start);
    std::uint64_t on_track = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const TrackAction action = track.on_block({step.at_ms * kMs, step.frames, step.quiet, step.new_stream});
      EXPECT_EQ(action, step.expected) << c.name << ", block " << i << ": pad " << action.pad << " drop "
                                       << action.drop;
      on_track += action.pad + step.frames - action.drop;
    }
    EXPECT_EQ(track.frames(), on_track) << c.name;
  }
}

TEST(TrackClock, EndPaddingEndsEveryTrackTogether) {
  struct EndCase {
    std::string name;
    std::int64_t now_ms;
    std::vector<TrackEnd> tracks;
    std::vector<std::uint64_t> expected;
  };
  const std::vector<EndCase> cases = {
      {"equal tracks need nothing", 1000, {{16000, 16000, false}, {16000, 16000, false}}, {0, 0}},
      {"the shorter track is brought to the longer one's end, across rates",
       1000,
       {{16000, 15200, false}, {48000, 48000, false}},
       {800, 0}},
      {"a source that is down at the end is brought to now, and the other with it",
       3000,
       {{16000, 16000, true}, {16000, 32000, false}},
       {32000, 16000}},
      {"a track ahead of now is not cut", 500, {{16000, 16000, false}}, {0}},
  };
  for (const EndCase& c : cases) EXPECT_EQ(end_padding(c.now_ms * kMs, c.tracks), c.expected) << c.name;
}

// A device whose clock runs `ratio` times as fast as the meeting's delivers
// 100 ms blocks (by its own clock) for two simulated hours, each
// `latency_ms` to 30 ms more after its end; the talk is 7 s of speech and
// 3 s of quiet, again and again. The track never strays more than 50 ms
// from the meeting's clock and loses no speech.
void simulate_two_hours(double ratio, std::int64_t latency_ms) {
  constexpr std::uint32_t kRate = 16000;
  constexpr std::int64_t kHours = 2;
  auto latency = [latency_ms](std::int64_t block) { return latency_ms + (block * 7919) % 31; };
  TrackClock track(kRate, TrackStart::WithRecording);
  std::uint64_t speech_in = 0, speech_kept = 0;
  double worst_ms = 0;
  double device_frames = 0;
  std::uint64_t delivered = 0;
  for (std::int64_t block = 0;; ++block) {
    // The block ends when the device has made 1600 more frames by its clock.
    device_frames += 1600;
    const auto frames = static_cast<std::uint64_t>(std::llround(device_frames)) - delivered;
    delivered += frames;
    const double end_s = static_cast<double>(delivered) / (kRate * ratio);
    if (end_s > kHours * 3600) break;
    const bool speech = std::fmod(end_s, 10.0) < 7.0;
    const auto now_ns = static_cast<std::int64_t>(end_s * 1e9) + latency(block) * kMs;
    const TrackAction action = track.on_block({now_ns, frames, !speech, block == 0});
    if (speech) {
      ASSERT_EQ(action.drop, 0u) << "speech cut at " << end_s << " s";
      speech_in += frames;
      speech_kept += frames - action.drop;
    }
    // Where the block's end sits on the track against when it was heard.
    const double track_end_s = static_cast<double>(track.frames()) / kRate;
    worst_ms = std::max(worst_ms, std::abs(track_end_s - end_s) * 1000);
  }
  EXPECT_LE(worst_ms, 50.0) << "ratio " << ratio << ", latency " << latency_ms << " ms";
  EXPECT_EQ(speech_kept, speech_in);
}

TEST(TrackClock, ADeviceRunningATenthOfAPercentFastOrSlowStaysWithin50msOverTwoHours) {
  simulate_two_hours(1.001, 5);
  simulate_two_hours(0.999, 5);
  // A wireless headset: its latency is learnt, not taken for an offset.
  simulate_two_hours(1.001, 150);
  simulate_two_hours(0.999, 150);
}

}  // namespace
}  // namespace corvalen::record
