#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/eventually.h"

namespace corvalen::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Runtime, FutureCarriesValueOrRuntimeReport) {
  Runtime runtime;
  auto value = runtime.spawn([] { return std::string("done"); });
  auto nothing = runtime.spawn([] {});
  auto own_error = runtime.spawn([]() -> Result<int> { return fail("chunk failed"); });
  auto thrown = runtime.spawn([]() -> int { throw std::runtime_error("boom"); });
  auto thrown_other = runtime.spawn([]() -> int { throw 42; });

  EXPECT_EQ(*value.get(), "done");
  EXPECT_TRUE(nothing.get().has_value());
  // The task's own error stays inside; only abnormal ends are the runtime's.
  auto inner = own_error.get();
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->error().text(), "chunk failed");
  EXPECT_EQ(thrown.get().error().text(), "작업이 비정상 종료됨: boom");
  EXPECT_EQ(thrown_other.get().error().text(), "작업이 비정상 종료됨");
}

TEST(Runtime, DroppedPromiseReportsCancellation) {
  Future<int> future;
  {
    Promise<int> promise;
    future = promise.future();
  }
  EXPECT_EQ(future.get().error().text(), "작업이 취소됨");

  Promise<int> completed;
  auto kept = completed.future();
  completed.set_value(7);
  completed = Promise<int>();  // replacing a completed promise changes nothing
  EXPECT_EQ(*kept.get(), 7);
}

TEST(Runtime, BlockedTasksDoNotHoldBackOthers) {
  // One resident thread, eight tasks that can only finish together: the pool
  // has to grow for them, or this never ends.
  Runtime runtime({.resident_threads = 1, .idle_retire = 50ms});
  std::barrier all_running(8);
  // Counted while all eight run, before any of them can retire.
  std::atomic<std::size_t> threads_while_running{0};
  std::vector<Future<void>> futures;
  for (int i = 0; i < 8; ++i)
    futures.push_back(runtime.spawn([&] {
      all_running.arrive_and_wait();
      threads_while_running = runtime.thread_count();
    }));
  for (auto& future : futures) ASSERT_TRUE(future.wait_for(60s));
  EXPECT_GE(threads_while_running.load(), 8u);

  // Extra threads retire once idle; the resident one stays.
  (void)support::eventually([&] { return runtime.thread_count() <= 1; }, 60s, 10ms);
  EXPECT_EQ(runtime.thread_count(), 1u);

  // A task awaiting another task's future works on any pool size.
  auto outer = runtime.spawn([&] { return *runtime.spawn([] { return 5; }).get() + 1; });
  EXPECT_EQ(*outer.get(), 6);
}

TEST(Runtime, DelayedTasksRunInDeadlineOrderWithoutAThread) {
  Runtime runtime;
  std::mutex mutex;
  std::vector<int> order;
  // Fifty waiting tasks keep no worker busy: nothing has even started a
  // thread. Due in an hour, they cannot have become due on a stalled machine;
  // the runtime's end cancels them.
  std::vector<Future<void>> parked;
  for (int i = 0; i < 50; ++i) parked.push_back(runtime.spawn_after(1h, [] {}));
  EXPECT_EQ(runtime.thread_count(), 0u);

  const auto start = Clock::now();
  auto late = runtime.spawn_after(2s, [&] {
    std::lock_guard lock(mutex);
    order.push_back(2);
    return Clock::now() - start;
  });
  auto early = runtime.spawn_after(150ms, [&] {
    std::lock_guard lock(mutex);
    order.push_back(1);
    return Clock::now() - start;
  });
  std::vector<Future<void>> many;
  for (int i = 0; i < 50; ++i) many.push_back(runtime.spawn_after(200ms, [] {}));

  EXPECT_GE(*early.get(), 150ms);
  EXPECT_GE(*late.get(), 2s);
  for (auto& future : many) EXPECT_TRUE(future.get().has_value());
  // Deadlines far enough apart that only a machine stalled for seconds could
  // find both due at once.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Runtime, RetriesContinueOnTimerWithoutBlocking) {
  // The continuation style used for retry pauses: each step schedules the next
  // and the last one completes the promise.
  Runtime runtime({.resident_threads = 1, .idle_retire = 1s});
  struct Attempts {
    Runtime& runtime;
    Promise<int> promise;
    std::atomic<int> made{0};
    void attempt(const std::shared_ptr<Attempts>& self) {
      if (++made < 3) {
        runtime.spawn_after(50ms, [self] { self->attempt(self); });
        return;
      }
      promise.set_value(made);
    }
  };
  auto attempts = std::make_shared<Attempts>(runtime);
  auto result = attempts->promise.future();
  runtime.spawn([attempts] { attempts->attempt(attempts); });
  attempts.reset();
  EXPECT_EQ(*result.get(), 3);
}

TEST(Runtime, ShutdownCancelsWaitingWorkAndFinishesRunningTasks) {
  Future<int> pending;
  Future<int> running;
  std::atomic<bool> finished{false};
  {
    Runtime runtime;
    std::latch started(1);
    pending = runtime.spawn_after(1h, [] { return 1; });
    running = runtime.spawn([&] {
      started.count_down();
      std::this_thread::sleep_for(100ms);
      finished = true;
      return 2;
    });
    started.wait();
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(*running.get(), 2);
  EXPECT_EQ(pending.get().error().text(), "작업이 취소됨");
}

}  // namespace
}  // namespace corvalen::runtime
