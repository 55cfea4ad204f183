#include "record/track_clock.h"

#include <algorithm>

namespace corvalen::record {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t frames_in(std::int64_t ns, std::uint32_t rate) {
  // Whole frames: 2^63 ns at 768 kHz would need 128 bits; hours at 48 kHz do not.
  return static_cast<std::int64_t>(static_cast<__int128>(ns) * rate / kNsPerSecond);
}

}  // namespace

TrackClock::TrackClock(std::uint32_t rate, TrackStart start)
    : rate_(rate == 0 ? 16000 : rate), from_start_(start == TrackStart::WithRecording) {}

std::int64_t TrackClock::frames_at(std::int64_t ns) const { return frames_in(ns, rate_); }

void TrackClock::restart_window(std::int64_t now_ns) {
  window_start_ns_ = now_ns;
  window_empty_ = true;
}

TrackAction TrackClock::on_block(const BlockFigures& block) {
  const std::int64_t due = frames_at(block.now_ns);
  const auto frames = static_cast<std::int64_t>(block.frames);
  const std::int64_t lag = due - (static_cast<std::int64_t>(frames_) + frames);
  TrackAction action;
  const bool opening = first_ && from_start_;
  const bool takes_over = block.new_stream && !opening;
  const std::int64_t missed = lag - latency_;
  const bool gap = missed > 0 && (lag > frames_at(kGapNs) || takes_over);
  if (first_ || takes_over) {
    // A new stream may have a latency of its own: learnt afresh.
    learning_ = true;
    correcting_ = false;
    owed_ = 0;
    restart_window(block.now_ns);
  }
  first_ = false;
  if (gap) {
    action.pad = static_cast<std::uint64_t>(missed);
    owed_ = 0;
    restart_window(block.now_ns);
  } else if (block.quiet && owed_ != 0) {
    if (owed_ > 0) {
      action.pad = static_cast<std::uint64_t>(owed_);
      owed_ = 0;
    } else {
      action.drop = static_cast<std::uint64_t>(std::min(-owed_, frames));
      owed_ += static_cast<std::int64_t>(action.drop);
    }
    // What was measured before no longer describes the track.
    restart_window(block.now_ns);
  }
  frames_ += action.pad + block.frames - action.drop;

  const std::int64_t measured = due - static_cast<std::int64_t>(frames_);
  if (window_empty_ || measured < window_min_) window_min_ = measured;
  window_empty_ = false;
  if (block.now_ns - window_start_ns_ < kWindowNs) return action;

  // A window is complete: its smallest lag is the track's offset plus the
  // latency. The first window of a stream tells the latency (a lag below
  // zero is never latency: that track is ahead); later ones the drift from
  // it, which is corrected once beyond kBand until within kNear. What is
  // owed is set afresh from each window.
  const std::int64_t offset = window_min_;
  if (learning_) {
    latency_ = std::clamp<std::int64_t>(offset, 0, frames_at(kMaxLatencyNs));
    learning_ = false;
  }
  const std::int64_t drift = offset - latency_;
  const std::int64_t band = frames_at(kBandNs), near = frames_at(kNearNs);
  const std::int64_t step = frames_at(kStepNs), big = frames_at(kBigNs);
  if (drift < -band || drift > band) correcting_ = true;
  if (correcting_ && drift >= -near && drift <= near) correcting_ = false;
  if (!correcting_)
    owed_ = 0;
  else if (drift > big || drift < -big)
    owed_ = drift;
  else
    owed_ = std::clamp(drift, -step, step);
  restart_window(block.now_ns);
  return action;
}

std::vector<std::uint64_t> end_padding(std::int64_t now_ns, std::span<const TrackEnd> tracks) {
  // The end as a moment, in nanoseconds, so that tracks of different rates compare.
  std::int64_t end_ns = 0;
  for (const TrackEnd& track : tracks) {
    const std::uint32_t rate = track.rate == 0 ? 16000 : track.rate;
    const auto track_ns = static_cast<std::int64_t>(static_cast<__int128>(track.frames) * kNsPerSecond / rate);
    end_ns = std::max(end_ns, track_ns);
    if (track.down) end_ns = std::max(end_ns, now_ns);
  }
  std::vector<std::uint64_t> padding;
  for (const TrackEnd& track : tracks) {
    const std::int64_t due = frames_in(end_ns, track.rate == 0 ? 16000 : track.rate);
    const auto frames = static_cast<std::int64_t>(track.frames);
    padding.push_back(due > frames ? static_cast<std::uint64_t>(due - frames) : 0);
  }
  return padding;
}

}  // namespace corvalen::record
