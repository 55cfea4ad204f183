#pragma once
// The application's task runtime: worker threads for background tasks, a timer
// thread for delayed work, and futures (join handles) that report a task that
// ended abnormally.
//
// Tasks may block (HTTP requests, file reads, awaiting other tasks): whenever a
// task is queued and no worker is idle, the pool starts another thread, so a
// blocked task never holds back other work. Threads beyond the resident count
// retire after a while without work.
//
// Long waits (the pause between two upload attempts, the periodic update wait)
// should not keep any thread: schedule the rest of the work with spawn_after,
// which hands it to the pool only once the delay has passed (continuation
// style), and complete a Promise from the last step.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"

namespace corvalen::runtime {

// Reports of a task that did not end normally. A task that throws ends with
// "작업이 비정상 종료됨: " followed by the exception's text; a task that never ran
// or never completed its promise (the runtime stopped first, its Promise was
// dropped) ends with "작업이 취소됨".
inline constexpr std::string_view kTaskAborted = "작업이 비정상 종료됨";
inline constexpr std::string_view kTaskCancelled = "작업이 취소됨";

namespace detail {

template <typename T>
struct SharedState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<T>> outcome;

  // The first outcome wins; later ones are ignored.
  void complete(Result<T> result) {
    {
      std::lock_guard lock(mutex);
      if (outcome) return;
      outcome.emplace(std::move(result));
    }
    ready.notify_all();
  }
};

}  // namespace detail

// The report of a task that threw `exception`: kTaskAborted over its text. For
// tasks that complete their own Promise and must report like spawn does.
Error abnormal_end_report(std::exception_ptr exception);

// The receiving end of one task's outcome. Movable, not copyable; one consumer.
template <typename T>
class Future {
 public:
  Future() = default;
  explicit Future(std::shared_ptr<detail::SharedState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
  }

  // Waits up to `timeout`; true when the outcome is known.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->ready.wait_for(lock, timeout, [&] { return state_->outcome.has_value(); });
  }

  // Blocks until the task has ended and hands over its value, or the runtime's
  // report (kTaskAborted / kTaskCancelled) when it ended abnormally. A task that
  // returns a Result<U> itself yields Result<Result<U>>: the outer error is the
  // runtime's, the inner one the task's own. Call once.
  Result<T> get() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->outcome.has_value(); });
    Result<T> result = std::move(*state_->outcome);
    lock.unlock();
    state_.reset();
    return result;
  }

 private:
  std::shared_ptr<detail::SharedState<T>> state_;
};

// The sending end. Dropping a Promise that was never completed completes its
// Future with kTaskCancelled, so a waiter never hangs on lost work.
template <typename T>
class Promise {
 public:
  Promise() : state_(std::make_shared<detail::SharedState<T>>()) {}
  Promise(Promise&&) noexcept = default;
  Promise& operator=(Promise&& other) noexcept {
    if (this != &other) {
      abandon();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Promise() { abandon(); }

  // Call before completing; any number of times.
  Future<T> future() const { return Future<T>(state_); }

  void complete(Result<T> result) { state_->complete(std::move(result)); }

  template <typename U = T>
  requires(!std::is_void_v<U>) void set_value(std::type_identity_t<U> value) { complete(Result<T>(std::move(value))); }
  void set_value() requires std::is_void_v<T> { complete(Result<void>()); }
  void set_error(Error error) { complete(std::unexpected(std::move(error))); }

 private:
  void abandon() {
    if (state_) state_->complete(std::unexpected(Error(std::string(kTaskCancelled))));
  }

  std::shared_ptr<detail::SharedState<T>> state_;
};

class Runtime {
 public:
  using Clock = std::chrono::steady_clock;
  using Job = std::move_only_function<void()>;

  struct Options {
    // Threads kept even when idle.
    std::size_t resident_threads = 4;
    // How long an extra thread waits for work before it ends.
    std::chrono::milliseconds idle_retire{std::chrono::seconds(30)};
  };

  Runtime();
  explicit Runtime(Options options);
  // Stops taking work, drops queued tasks and pending timers (their futures
  // report kTaskCancelled) and waits for the tasks that are running to end.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread. The future carries its return value, or
  // the runtime's report when it threw or never ran. `task` may block.
  template <typename F>
  auto spawn(F&& task) -> Future<std::invoke_result_t<std::decay_t<F>&>> {
    auto [job, future] = package(std::forward<F>(task));
    submit(std::move(job));
    return std::move(future);
  }

  // For work that waits on the outside world for an unbounded time (a listener
  // waiting for the browser). The same growing pool as spawn: the thread it
  // keeps busy takes nothing from other tasks.
  template <typename F>
  auto spawn_blocking(F&& task) -> Future<std::invoke_result_t<std::decay_t<F>&>> {
    return spawn(std::forward<F>(task));
  }

  // Runs `task` on a worker once `delay` has passed. No thread is kept while
  // waiting: the timer thread only hands the task to the pool when it is due.
  template <typename F, typename Rep, typename Period>
  auto spawn_after(std::chrono::duration<Rep, Period> delay, F&& task)
      -> Future<std::invoke_result_t<std::decay_t<F>&>> {
    auto [job, future] = package(std::forward<F>(task));
    submit_at(Clock::now() + std::chrono::duration_cast<Clock::duration>(delay), std::move(job));
    return std::move(future);
  }

  // Threads of the pool at this moment (for tests).
  std::size_t thread_count() const;

 private:
  template <typename F>
  static auto package(F&& task) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    Promise<R> promise;
    Future<R> future = promise.future();
    Job job = [promise = std::move(promise), task = std::forward<F>(task)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          task();
          promise.set_value();
        } else {
          promise.set_value(task());
        }
      } catch (...) {
        promise.set_error(abnormal_end_report(std::current_exception()));
      }
    };
    return std::pair{std::move(job), std::move(future)};
  }

  void submit(Job job);
  void submit_at(Clock::time_point when, Job job);
  void worker_loop();
  void timer_loop();
  void start_thread_locked();
  std::vector<std::thread> take_finished_locked();

  struct Timer {
    Clock::time_point when;
    std::uint64_t sequence;
    mutable Job job;
    bool operator>(const Timer& other) const {
      return when != other.when ? when > other.when : sequence > other.sequence;
    }
  };

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable timers_changed_;
  std::queue<Job> queue_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
  std::uint64_t timer_sequence_ = 0;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> finished_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::thread timer_thread_;
};

}  // namespace corvalen::runtime
