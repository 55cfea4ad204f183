#include "record/sample_callback.h"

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
float to_float(std::int16_t x) { return static_cast<float>(x) * kTwoToMinus15; }
template <>
float to_float(std::int32_t x) { return static_cast<float>(x) * kTwoToMinus31; }
template <>
float to_float(std::uint16_t x) { return static_cast<float>(static_cast<int>(x) - 32768) * kTwoToMinus15; }
template <>
float to_float(float x) { return x; }
template <>
float to_float(double x) { return static_cast<float>(x); }

template <typename T>
platform::DataCallback callback_for(SampleSender sender, std::shared_ptr<CaptureStats> stats, AudioSource source) {
  // std::function needs a copyable callable; the one sender is shared by the
  // copies and closes the queue when the last of them (the stream's) goes.
  auto shared_sender = std::make_shared<SampleSender>(std::move(sender));
  return [shared_sender, stats = std::move(stats), source](const SampleSlice& slice) {
    const std::size_t count = slice.size();
    SampleBlock::Ptr block = SampleBlock::allocate(count);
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
    shared_sender->send(std::move(block));
  };
}

}  // namespace

std::optional<platform::DataCallback> make_data_callback(SampleFormat format, SampleSender sender,
                                                         std::shared_ptr<CaptureStats> stats, AudioSource source) {
  switch (format) {
    case SampleFormat::I16: return callback_for<std::int16_t>(std::move(sender), std::move(stats), source);
    case SampleFormat::I32: return callback_for<std::int32_t>(std::move(sender), std::move(stats), source);
    case SampleFormat::U16: return callback_for<std::uint16_t>(std::move(sender), std::move(stats), source);
    case SampleFormat::F32: return callback_for<float>(std::move(sender), std::move(stats), source);
    case SampleFormat::F64: return callback_for<double>(std::move(sender), std::move(stats), source);
    default: return std::nullopt;
  }
}

}  // namespace corvalen::record
