#include "awareness/watch_keeper.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace corvalen::awareness {

struct WatchKeeper::State {
  runtime::Runtime& runtime;
  const StartWatch start;
  const platform::CaptureCallback on_change;
  const std::function<void(const std::string&)> log;
  const KeeperTimings timings;

  std::mutex mutex;
  std::unique_ptr<platform::CaptureWatch> watch;  // the running one, or the last lost one
  std::chrono::milliseconds next_delay;
  std::atomic<bool> in_outage{false};  // an outage was logged and no watch has started since
  bool closed = false;
};

WatchKeeper::WatchKeeper(runtime::Runtime& runtime, StartWatch start, platform::CaptureCallback on_change,
                         std::function<void(const std::string&)> log, KeeperTimings timings)
    : state_(std::make_shared<State>(runtime, std::move(start), std::move(on_change), std::move(log), timings)) {
  state_->next_delay = timings.first_retry;
  attempt(state_);
}

WatchKeeper::~WatchKeeper() {
  std::unique_ptr<platform::CaptureWatch> watch;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    watch = std::move(state_->watch);
  }
  // Outside the lock: its library thread may be telling of a loss right now.
  watch.reset();
}

bool WatchKeeper::watching() const {
  std::lock_guard lock(state_->mutex);
  return state_->watch && !state_->watch->broken();
}

void WatchKeeper::attempt(const std::shared_ptr<State>& state) {
  std::lock_guard lock(state->mutex);
  if (state->closed) return;
  std::weak_ptr<State> weak = state;
  // Runs on the library's thread, which must not take the lock: a try
  // replacing this watch destroys it, waiting for that thread, under the lock.
  auto on_lost = [weak] {
    const auto alive = weak.lock();
    if (!alive) return;
    alive->in_outage = true;
    alive->log("회의 알림 꺼짐: 오디오 서버와의 연결이 끊어짐");
    retry_after(alive, alive->timings.first_retry);
  };
  auto started = state->start(state->on_change, on_lost);
  if (started) {
    state->watch = std::move(*started);
    state->next_delay = state->timings.first_retry;
    if (state->in_outage.exchange(false)) state->log("회의 알림 다시 켜짐");
    return;
  }
  if (!state->in_outage.exchange(true)) state->log("회의 알림 꺼짐: " + started.error().text());
  const auto delay = state->next_delay;
  state->next_delay = std::min(state->next_delay * 2, state->timings.longest_retry);
  retry_after(state, delay);
}

void WatchKeeper::retry_after(const std::shared_ptr<State>& state, std::chrono::milliseconds delay) {
  // A timer holds no claim on the state: a keeper gone meanwhile ends it.
  (void)state->runtime.spawn_after(delay, [weak = std::weak_ptr<State>(state)] {
    if (const auto alive = weak.lock()) attempt(alive);
  });
}

}  // namespace corvalen::awareness
