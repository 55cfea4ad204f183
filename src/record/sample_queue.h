#pragma once
// The sample queue between an audio callback and its writer: an unbounded
// first-in first-out queue of sample blocks with exactly one sending and one
// receiving end.
//
// Sending never locks, never waits and allocates nothing: a block is a single
// allocation that carries its own link, and the sender appends it with one
// atomic store (a linked list with a dummy head, one producer and one
// consumer). A waiting receiver is woken through a futex word. Hand-written
// because a queue with a mutex would let the writer stall the audio thread.
//
// Closure: when the sending end is destroyed the receiver drains what is
// queued, then sees the end. When the receiving end is destroyed, later
// sends drop their block and report false.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace corvalen::record {

// One block of 32-bit float samples, interleaved by channel; header and
// samples in one allocation.
class SampleBlock {
 public:
  struct Deleter {
    void operator()(SampleBlock* block) const { SampleBlock::release(block); }
  };
  using Ptr = std::unique_ptr<SampleBlock, Deleter>;

  // A block of `size` samples, uninitialised.
  static Ptr allocate(std::size_t size);

  std::span<float> samples() { return {reinterpret_cast<float*>(this + 1), size_}; }
  std::span<const float> samples() const { return {reinterpret_cast<const float*>(this + 1), size_}; }

  // Frames of silence that belong before this block's samples: audio the
  // source missed while its device changed or was gone, so that the file
  // keeps one time line with the other source.
  std::uint64_t gap_frames() const { return gap_frames_; }
  void set_gap_frames(std::uint64_t frames) { gap_frames_ = frames; }
  // Keeps only the first `size` samples (no more than it holds).
  void shrink(std::size_t size) { size_ = size < size_ ? size : size_; }
  // A block that asks the writer to bring the file to disk (samples, header,
  // fsync) after its samples, and to count that in CaptureStats::synced.
  bool sync() const { return sync_; }
  void set_sync(bool sync) { sync_ = sync; }

 private:
  friend class SampleQueue;
  friend class SampleSender;
  friend class SampleReceiver;
  explicit SampleBlock(std::size_t size) : size_(size) {}
  static void release(SampleBlock* block);

  std::atomic<SampleBlock*> next_{nullptr};
  std::size_t size_;
  std::uint64_t gap_frames_ = 0;
  bool sync_ = false;
};
static_assert(sizeof(SampleBlock) % alignof(float) == 0);

class SampleQueue;

class SampleSender {
 public:
  SampleSender() = default;
  explicit SampleSender(std::shared_ptr<SampleQueue> queue) : queue_(std::move(queue)) {}
  SampleSender(SampleSender&&) noexcept = default;
  SampleSender& operator=(SampleSender&& other) noexcept;
  ~SampleSender();

  // Queues the block; false (and the block is freed) when the receiver is gone.
  bool send(SampleBlock::Ptr block);

 private:
  void close();
  std::shared_ptr<SampleQueue> queue_;
};

class SampleReceiver {
 public:
  SampleReceiver() = default;
  explicit SampleReceiver(std::shared_ptr<SampleQueue> queue) : queue_(std::move(queue)) {}
  SampleReceiver(SampleReceiver&&) noexcept = default;
  SampleReceiver& operator=(SampleReceiver&& other) noexcept;
  ~SampleReceiver();

  // The next block, waiting for one if need be. nullptr once the sender is
  // gone and everything queued has been received. The block stays valid until
  // the next call or the end of the receiver.
  const SampleBlock* receive();

 private:
  void close();
  std::shared_ptr<SampleQueue> queue_;
};

// A new queue: the sending and the receiving end.
std::pair<SampleSender, SampleReceiver> make_sample_queue();

}  // namespace corvalen::record
