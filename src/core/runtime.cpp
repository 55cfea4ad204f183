#include "core/runtime.h"

#include <pthread.h>

#include <system_error>

namespace corvalen::runtime {

Error abnormal_end_report(std::exception_ptr exception) {
  try {
    std::rethrow_exception(std::move(exception));
  } catch (const std::exception& error) {
    return Error(error.what()).context(std::string(kTaskAborted));
  } catch (...) {
    return Error(std::string(kTaskAborted));
  }
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : options_(options) {
  timer_thread_ = std::thread([this] { timer_loop(); });
}

Runtime::~Runtime() {
  std::queue<Job> dropped_jobs;
  decltype(timers_) dropped_timers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    std::swap(dropped_jobs, queue_);
    std::swap(dropped_timers, timers_);
  }
  work_.notify_all();
  timers_changed_.notify_all();
  timer_thread_.join();
  // Destroying the jobs drops their promises, which completes their futures
  // with kTaskCancelled; done outside the lock because a job's captures may
  // call back into the runtime.
  dropped_jobs = {};
  dropped_timers = {};

  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, thread] : threads_) threads.push_back(std::move(thread));
    threads_.clear();
    for (auto& thread : finished_) threads.push_back(std::move(thread));
    finished_.clear();
  }
  for (auto& thread : threads) thread.join();
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void Runtime::submit(Job job) {
  std::vector<std::thread> finished;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      return;  // `job` is destroyed here: its future reports cancellation
    }
    queue_.push(std::move(job));
    // Every queued job needs a waiting worker of its own, else a new thread:
    // this is what keeps a blocked task from holding back the rest.
    if (queue_.size() > idle_) start_thread_locked();
    work_.notify_one();
    finished = take_finished_locked();
  }
  for (auto& thread : finished) thread.join();
}

void Runtime::submit_at(Clock::time_point when, Job job) {
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      return;
    }
    timers_.push(Timer{when, timer_sequence_++, std::move(job)});
  }
  timers_changed_.notify_one();
}

void Runtime::start_thread_locked() {
  try {
    std::thread thread([this] { worker_loop(); });
    const auto id = thread.get_id();
    threads_.emplace(id, std::move(thread));
  } catch (const std::system_error&) {
    // Out of threads: the job stays queued for the next worker that frees up.
  }
}

std::vector<std::thread> Runtime::take_finished_locked() {
  std::vector<std::thread> finished;
  finished.swap(finished_);
  return finished;
}

void Runtime::worker_loop() {
  pthread_setname_np(pthread_self(), "corvalen-task");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      {
        Job job = std::move(queue_.front());
        queue_.pop();
        lock.unlock();
        job();
        // `job` and its captures end here, outside the lock.
      }
      lock.lock();
      continue;
    }
    if (stopping_) return;
    ++idle_;
    const bool woken = work_.wait_for(lock, options_.idle_retire, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken && threads_.size() > options_.resident_threads) {
      // Retire: the thread object is joined by the next submit or the destructor.
      auto self = threads_.find(std::this_thread::get_id());
      finished_.push_back(std::move(self->second));
      threads_.erase(self);
      return;
    }
  }
}

void Runtime::timer_loop() {
  pthread_setname_np(pthread_self(), "corvalen-timer");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (timers_.empty()) {
      timers_changed_.wait(lock);
      continue;
    }
    const auto when = timers_.top().when;
    if (Clock::now() < when) {
      timers_changed_.wait_until(lock, when);
      continue;
    }
    Job job = std::move(timers_.top().job);
    timers_.pop();
    lock.unlock();
    submit(std::move(job));
    lock.lock();
  }
}

}  // namespace corvalen::runtime
