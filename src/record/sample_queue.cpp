#include "record/sample_queue.h"

#include <new>

namespace corvalen::record {

// Shared by both ends. `head` is the receiver's (the block it handed out
// last, or the initial dummy), `tail` the sender's (the block appended last);
// the chain from head to tail is linked through SampleBlock::next_.
class SampleQueue {
 public:
  SampleQueue() : head(new (::operator new(sizeof(SampleBlock))) SampleBlock(0)), tail(head) {}
  ~SampleQueue() {
    // Blocks still queued when both ends are gone, including any a late send
    // appended after the receiver had left.
    for (SampleBlock* block = head; block;) {
      SampleBlock* next = block->next_.load(std::memory_order_acquire);
      SampleBlock::release(block);
      block = next;
    }
  }

  void wake() {
    signal.fetch_add(1, std::memory_order_release);
    signal.notify_all();
  }

  SampleBlock* head;
  SampleBlock* tail;
  // Bumped after every append and at closure; the receiver sleeps on it.
  std::atomic<std::uint32_t> signal{0};
  std::atomic<bool> sender_gone{false};
  std::atomic<bool> receiver_gone{false};
};

SampleBlock::Ptr SampleBlock::allocate(std::size_t size) {
  void* memory = ::operator new(sizeof(SampleBlock) + size * sizeof(float));
  return Ptr(new (memory) SampleBlock(size));
}

void SampleBlock::release(SampleBlock* block) {
  block->~SampleBlock();
  ::operator delete(block);
}

SampleSender& SampleSender::operator=(SampleSender&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

SampleSender::~SampleSender() { close(); }

void SampleSender::close() {
  if (!queue_) return;
  queue_->sender_gone.store(true, std::memory_order_release);
  queue_->wake();
  queue_.reset();
}

bool SampleSender::send(SampleBlock::Ptr block) {
  if (!queue_ || queue_->receiver_gone.load(std::memory_order_acquire)) return false;
  SampleBlock* raw = block.release();
  queue_->tail->next_.store(raw, std::memory_order_release);
  queue_->tail = raw;
  queue_->wake();
  return true;
}

SampleReceiver& SampleReceiver::operator=(SampleReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

SampleReceiver::~SampleReceiver() { close(); }

void SampleReceiver::close() {
  if (!queue_) return;
  queue_->receiver_gone.store(true, std::memory_order_release);
  queue_.reset();
}

const SampleBlock* SampleReceiver::receive() {
  if (!queue_) return nullptr;
  SampleQueue& queue = *queue_;
  for (;;) {
    const std::uint32_t seen = queue.signal.load(std::memory_order_acquire);
    const bool closed = queue.sender_gone.load(std::memory_order_acquire);
    if (SampleBlock* next = queue.head->next_.load(std::memory_order_acquire)) {
      // The previous head was handed out by the last call (or is the dummy).
      SampleBlock::release(queue.head);
      queue.head = next;
      return next;
    }
    // Closure is read before the link: a block appended before closure is
    // therefore never missed.
    if (closed) return nullptr;
    queue.signal.wait(seen, std::memory_order_acquire);
  }
}

std::pair<SampleSender, SampleReceiver> make_sample_queue() {
  auto queue = std::make_shared<SampleQueue>();
  return {SampleSender(queue), SampleReceiver(queue)};
}

}  // namespace corvalen::record
