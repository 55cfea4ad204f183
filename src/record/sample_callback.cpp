#include "record/sample_callback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

namespace corvalen::record {

namespace {

using platform::SampleFormat;
using platform::SampleSlice;

// Scale factors as exact powers of two.
constexpr float kTwoToMinus15 = 1.0f / 32768.0f;
constexpr float kTwoToMinus31 = 1.0f / 2147483648.0f;

template <typename T>
float to_float(T x);
template <>
float to_float(std::int16_t x) {
  return static_cast<float>(x) * kTwoToMinus15;
}
template <>
float to_float(std::int32_t x) {
  return static_cast<float>(x) * kTwoToMinus31;
}
template <>
float to_float(std::uint16_t x) {
  return static_cast<float>(static_cast<int>(x) - 32768) * kTwoToMinus15;
}
template <>
float to_float(float x) {
  return x;
}
template <>
float to_float(double x) {
  return static_cast<float>(x);
}

// Marks the callback of `source` as running while it lives.
class InCallback {
 public:
  explicit InCallback(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true, std::memory_order_seq_cst); }
  ~InCallback() { flag_.store(false, std::memory_order_seq_cst); }
  InCallback(const InCallback&) = delete;
  InCallback& operator=(const InCallback&) = delete;

 private:
  std::atomic<bool>& flag_;
};

template <typename T>
platform::DataCallback callback_for(std::shared_ptr<SampleSender> shared_sender, std::shared_ptr<CaptureStats> stats,
                                    AudioSource source, StreamStart start) {
  // std::function needs a copyable callable; the sender is shared by the
  // copies (and by streams that follow one another) and closes the queue
  // when the last holder lets go.
  return [shared_sender = std::move(shared_sender), stats = std::move(stats), source,
          channels = std::max<std::uint16_t>(start.channels, 1), first = true](const SampleSlice& slice) mutable {
    const std::size_t i = index(source);
    const InCallback running(stats->in_callback[i]);
    const std::int64_t now = monotonic_ns();
    stats->last_delivery_ns[i].store(now, std::memory_order_relaxed);
    // Asleep: nothing is recorded, and the capture thread may be using the queue.
    if (stats->asleep.load(std::memory_order_seq_cst)) return;
    const std::size_t count = slice.size();
    SampleBlock::Ptr block = SampleBlock::allocate(count);
    float* out = block->samples().data();
    float peak = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const float value = to_float(slice.at<T>(k));
      out[k] = value;
      // A NaN compares false and so never becomes the peak.
      if (std::fabs(value) > peak) peak = std::fabs(value);
    }
    std::atomic<float>& cell = stats->peak[i];
    // Only this callback raises the cell and status only lowers it to 0, so a
    // plain load and store suffice; a lost race costs one meter reading.
    if (cell.load(std::memory_order_relaxed) < peak) cell.store(peak, std::memory_order_relaxed);
    // The silence watchdog asks for the last block that was more than exact zeros.
    if (peak > 0) stats->last_sound_ns[i].store(now, std::memory_order_relaxed);

    const std::int64_t meeting_now =
        stats->clock() - stats->started_ns - stats->asleep_ns.load(std::memory_order_acquire);
    const std::uint64_t frames = (count + channels - 1) / channels;
    const TrackAction action = stats->tracks[i].on_block({meeting_now, frames, peak < kQuietPeak, first});
    first = false;
    block->set_gap_frames(action.pad);
    if (action.drop > 0) block->shrink(static_cast<std::size_t>(frames - action.drop) * channels);
    shared_sender->send(std::move(block));
  };
}

}  // namespace

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

platform::DataCallback make_data_callback(SampleFormat format, std::shared_ptr<SampleSender> sender,
                                          std::shared_ptr<CaptureStats> stats, AudioSource source, StreamStart start) {
  switch (format) {
    case SampleFormat::I16: return callback_for<std::int16_t>(std::move(sender), std::move(stats), source, start);
    case SampleFormat::I32: return callback_for<std::int32_t>(std::move(sender), std::move(stats), source, start);
    case SampleFormat::U16: return callback_for<std::uint16_t>(std::move(sender), std::move(stats), source, start);
    case SampleFormat::F64: return callback_for<double>(std::move(sender), std::move(stats), source, start);
    case SampleFormat::F32: break;
  }
  return callback_for<float>(std::move(sender), std::move(stats), source, start);
}

platform::DataCallback make_data_callback(SampleFormat format, SampleSender sender, std::shared_ptr<CaptureStats> stats,
                                          AudioSource source) {
  return make_data_callback(format, std::make_shared<SampleSender>(std::move(sender)), std::move(stats), source);
}

}  // namespace corvalen::record
