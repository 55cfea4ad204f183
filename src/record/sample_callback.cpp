#include "record/sample_callback.h"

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

// The silence, in frames, between the previous stream's last block and the
// start of this one: a stream delivers what the device heard from its start
// on, though the first of it may arrive late, in one lump.
std::uint64_t missed_frames(const StreamStart& start, std::int64_t previous_ns, std::int64_t started_ns) {
  if (!start.continues || previous_ns <= 0 || start.rate == 0) return 0;
  const std::int64_t gap_ns = started_ns - previous_ns;
  if (gap_ns <= 0) return 0;
  return static_cast<std::uint64_t>(gap_ns) * start.rate / 1'000'000'000ull;
}

template <typename T>
platform::DataCallback callback_for(std::shared_ptr<SampleSender> shared_sender, std::shared_ptr<CaptureStats> stats,
                                    AudioSource source, StreamStart start) {
  // std::function needs a copyable callable; the sender is shared by the
  // copies (and by streams that follow one another) and closes the queue
  // when the last holder lets go.
  return [shared_sender = std::move(shared_sender), stats = std::move(stats), source, start,
          first = true](const SampleSlice& slice) mutable {
    const std::size_t count = slice.size();
    const std::int64_t now = monotonic_ns();
    SampleBlock::Ptr block = SampleBlock::allocate(count);
    std::atomic<std::int64_t>& last_delivery = stats->last_delivery_ns[index(source)];
    if (first) {
      first = false;
      block->set_gap_frames(missed_frames(start, last_delivery.load(std::memory_order_relaxed),
                                          stats->stream_started_ns[index(source)].load(std::memory_order_acquire)));
    }
    last_delivery.store(now, std::memory_order_relaxed);
    float* out = block->samples().data();
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const float value = to_float(slice.at<T>(i));
      out[i] = value;
      // A NaN compares false and so never becomes the peak.
      if (std::fabs(value) > peak) peak = std::fabs(value);
    }
    std::atomic<float>& cell = stats->peak[index(source)];
    // Only this callback raises the cell and status only lowers it to 0, so a
    // plain load and store suffice; a lost race costs one meter reading.
    if (cell.load(std::memory_order_relaxed) < peak) cell.store(peak, std::memory_order_relaxed);
    // The silence watchdog asks for the last block that was more than exact zeros.
    if (peak > 0) stats->last_sound_ns[index(source)].store(now, std::memory_order_relaxed);
    shared_sender->send(std::move(block));
  };
}

}  // namespace

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<platform::DataCallback> make_data_callback(SampleFormat format, std::shared_ptr<SampleSender> sender,
                                                         std::shared_ptr<CaptureStats> stats, AudioSource source,
                                                         StreamStart start) {
  switch (format) {
    case SampleFormat::I16: return callback_for<std::int16_t>(std::move(sender), std::move(stats), source, start);
    case SampleFormat::I32: return callback_for<std::int32_t>(std::move(sender), std::move(stats), source, start);
    case SampleFormat::U16: return callback_for<std::uint16_t>(std::move(sender), std::move(stats), source, start);
    case SampleFormat::F32: return callback_for<float>(std::move(sender), std::move(stats), source, start);
    case SampleFormat::F64: return callback_for<double>(std::move(sender), std::move(stats), source, start);
    default: return std::nullopt;
  }
}

std::optional<platform::DataCallback> make_data_callback(SampleFormat format, SampleSender sender,
                                                         std::shared_ptr<CaptureStats> stats, AudioSource source) {
  return make_data_callback(format, std::make_shared<SampleSender>(std::move(sender)), std::move(stats), source);
}

}  // namespace corvalen::record
