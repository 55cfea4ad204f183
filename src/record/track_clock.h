#pragma once
// Keeps a recorded source's track on the meeting's clock, so that frame n of
// the track is moment n / rate of the meeting (the monotonic clock from the
// start of the recording, time asleep left out), whatever the device does.
// Pure: the caller reads the clock, hands in each block's figures and carries
// out the answer; nothing here sleeps, locks or reads a clock.
//
// The measure is the lag at a block's arrival: the frames the clock has seen
// pass, minus the frames on the track once the block is added. A block reaches
// the callback some time after it was heard (the transport's latency: a few
// milliseconds from a sound card, a hundred and more from a wireless headset)
// and never earlier, so the smallest lag over a window of blocks is the
// track's offset plus that latency; a late block only raises it. The first
// window of each stream tells its latency (at least 0, at most kMaxLatency);
// the later ones tell the drift from it.
//
// - A gap: the first block of a new stream (after a device switch, a failed
//   or stalled stream, a device that came late) gets the time since the
//   track's end as silence before it, less the latency, at once; so does a
//   block arriving with a lag above kGap (a stream that delivered nothing
//   for a while: a suspended sink, a stalled server). The first stream of a
//   track that starts with the recording started with it, so its first block
//   is a gap only past kGap (a device is allowed time to start).
// - Drift: every kWindow the drift is looked at. Beyond kBand either way the
//   track is owed silence (too short: the device runs slow) or owes frames
//   (too long: it runs fast, or it delivered more at its start than had
//   passed), until it is back within kNear; in steps of at most kStep while
//   small, the whole difference once beyond kBig. What is owed is paid only
//   in quiet blocks (peak below kQuietPeak): silence is added before one, or
//   frames are left out of one, never out of speech.
//
// At the stop, end_padding answers the silence each track needs so that all
// end at the same moment.

#include <cstdint>
#include <span>
#include <vector>

namespace corvalen::record {

// A block whose largest absolute sample is below this holds nothing worth keeping.
inline constexpr float kQuietPeak = 0.02f;

// When a track's first stream starts.
enum class TrackStart : std::uint8_t {
  WithRecording,  // with the recording: its first block is a gap only past kGap
  Late,           // later (a device that came late): its first block gets the time since the start
};

struct BlockFigures {
  std::int64_t now_ns = 0;   // the meeting's clock at the block's arrival
  std::uint64_t frames = 0;  // frames in the block
  bool quiet = false;        // peak below kQuietPeak
  bool new_stream = false;   // the first block of a stream
};

struct TrackAction {
  std::uint64_t pad = 0;   // frames of silence to store before the block
  std::uint64_t drop = 0;  // frames to leave out at the block's end (quiet blocks only)
  bool operator==(const TrackAction&) const = default;
};

class TrackClock {
 public:
  static constexpr std::int64_t kGapNs = 250'000'000;
  static constexpr std::int64_t kWindowNs = 2'000'000'000;
  static constexpr std::int64_t kMaxLatencyNs = 250'000'000;
  static constexpr std::int64_t kBandNs = 20'000'000;
  static constexpr std::int64_t kNearNs = 5'000'000;
  static constexpr std::int64_t kStepNs = 10'000'000;
  static constexpr std::int64_t kBigNs = 100'000'000;

  // `rate`: the device's frames per second (0 counts as 16000); `start`: when
  // the track's first stream starts.
  explicit TrackClock(std::uint32_t rate, TrackStart start);
  TrackClock() : TrackClock(16000, TrackStart::WithRecording) {}

  // What to do with the block arriving now; counts it, as changed by the
  // answer, onto the track.
  TrackAction on_block(const BlockFigures& block);

  // Frames on the track so far.
  std::uint64_t frames() const { return frames_; }
  std::uint32_t rate() const { return rate_; }
  // Frames owed to the track (positive: silence to add; negative: frames to leave out).
  std::int64_t owed() const { return owed_; }

 private:
  std::int64_t frames_at(std::int64_t ns) const;
  void restart_window(std::int64_t now_ns);

  std::uint32_t rate_;
  bool first_ = true;
  bool from_start_;
  std::uint64_t frames_ = 0;
  std::int64_t owed_ = 0;
  // The stream's latency (frames), as its first window told it.
  std::int64_t latency_ = 0;
  bool learning_ = true;
  bool correcting_ = false;
  std::int64_t window_start_ns_ = 0;
  std::int64_t window_min_ = 0;
  bool window_empty_ = true;
};

struct TrackEnd {
  std::uint32_t rate = 16000;
  std::uint64_t frames = 0;
  bool down = false;  // the source delivers nothing at the stop: its track must reach `now` too
};

// The silence each track needs at the stop so that all end together: at the
// end of the longest track, or at `now_ns` when a source is down then.
std::vector<std::uint64_t> end_padding(std::int64_t now_ns, std::span<const TrackEnd> tracks);

}  // namespace corvalen::record
