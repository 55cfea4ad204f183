#pragma once
// A first-in first-out queue between threads, with one receiving end, one or
// more sending ends (clone()) and no capacity limit. Receiving waits until an
// item arrives or every sending end has been destroyed (closure); sending
// fails once the receiving end is gone. Used for the capture thread's ready
// signal and its events (stop, device changes, stream failures); the audio
// samples have a lock-free queue of their own.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvalen::record {

template <typename T>
class Channel {
 public:
  class Sender;
  class Receiver;

  // A new channel: its sending and its receiving end.
  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> items;
    int senders = 1;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { close(); }

    // False when the receiving end is gone (the item is dropped).
    bool send(T item) {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone) return false;
        state_->items.push_back(std::move(item));
      }
      state_->arrived.notify_one();
      return true;
    }

    // Another sending end of the same channel.
    Sender clone() const {
      if (!state_) return Sender();
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
      return Sender(state_);
    }

    // Destroys this end now: once every end is gone, the receiver sees
    // closure after the queued items.
    void close() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
      }
      state_->arrived.notify_all();
      state_.reset();
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Receiver() { close(); }

    // The next item; nothing once the channel is closed and empty.
    std::optional<T> receive() {
      if (!state_) return std::nullopt;
      std::unique_lock lock(state_->mutex);
      state_->arrived.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
      return take(lock);
    }

    // Like receive(), but nothing also when `limit` passes first.
    std::optional<T> receive_for(std::chrono::steady_clock::duration limit) {
      if (!state_) return std::nullopt;
      std::unique_lock lock(state_->mutex);
      state_->arrived.wait_for(lock, limit, [&] { return !state_->items.empty() || state_->senders == 0; });
      return take(lock);
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::optional<T> take(std::unique_lock<std::mutex>&) {
      if (state_->items.empty()) return std::nullopt;
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      return item;
    }

    void close() {
      if (!state_) return;
      const auto state = std::move(state_);
      std::deque<T> dropped;
      {
        std::lock_guard lock(state->mutex);
        state->receiver_gone = true;
        dropped.swap(state->items);
      }
    }

    std::shared_ptr<State> state_;
  };
};

}  // namespace corvalen::record
