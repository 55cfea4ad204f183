// The audio callback must not hold up the audio library's thread: per buffer
// it allocates its one block and otherwise never locks and never waits. This
// test binary counts, on the calling thread only, every allocation (global
// operator new), every mutex lock and condition wait (the pthread functions,
// which std::mutex and std::condition_variable call), and every futex wait
// (std::atomic::wait sleeps through syscall(SYS_futex)).

#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "record/capture.h"
#include "record/sample_callback.h"
#include "record/sample_queue.h"
#include "support/eventually.h"

namespace {

struct Counts {
  int allocations = 0;
  int locks = 0;
  int waits = 0;
};
thread_local bool watching = false;
thread_local Counts counts;

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The replacements below pair operator new with malloc and delete with free,
// which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (watching) ++counts.allocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  static const auto next = real<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  if (watching) ++counts.locks;
  return next(mutex);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  static const auto next = real<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
  if (watching) ++counts.locks;
  return next(mutex);
}

extern "C" int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  static const auto next = real<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
  if (watching) ++counts.waits;
  return next(cond, mutex);
}

extern "C" long syscall(long number, ...) {
  static const auto next = real<long (*)(long, ...)>("syscall");
  va_list list;
  va_start(list, number);
  long args[6];
  for (long& arg : args) arg = va_arg(list, long);
  va_end(list);
  if (watching && number == SYS_futex) {
    const long op = args[1] & FUTEX_CMD_MASK;
    if (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET) ++counts.waits;
  }
  return next(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

namespace corvalen::record {
namespace {

// Waits until thread `tid` of this process sleeps in a futex call (a lock, a
// condition or an atomic wait) at two looks in a row, so that a passing
// contention elsewhere is not taken for it; false after a minute.
bool wait_until_asleep(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  int in_a_row = 0;
  return support::eventually(
      [&] {
        long number = -1;
        std::ifstream(path) >> number;
        in_a_row = number == SYS_futex ? in_a_row + 1 : 0;
        return in_a_row == 2;
      },
      std::chrono::minutes(1), std::chrono::milliseconds(1));
}

template <typename F>
Counts watch(F&& body) {
  counts = {};
  watching = true;
  body();
  watching = false;
  return counts;
}

TEST(DataCallback, AllocatesOnlyItsBlockAndNeitherLocksNorWaits) {
  // The counters see what they are meant to see.
  std::mutex mutex;
  auto [sender, receiver] = make_sample_queue();
  // Sends once this thread sleeps in receive(), however late it gets there.
  std::thread late_sender([&sender, waiting = ::gettid()] {
    wait_until_asleep(waiting);
    sender.send(SampleBlock::allocate(1));
  });
  const Counts control = watch([&] {
    int* volatile allocated = new int(1);  // volatile: a plain new/delete pair may be left out
    delete allocated;
    { std::lock_guard lock(mutex); }
    receiver.receive();  // sleeps until the block comes
  });
  late_sender.join();
  EXPECT_EQ(control.allocations, 1);
  EXPECT_EQ(control.locks, 1);
  EXPECT_GE(control.waits, 1);

  // A writer waiting on the queue, as during a recording, so that every
  // block also wakes it.
  auto [block_sender, block_receiver] = make_sample_queue();
  std::atomic<std::size_t> received{0};
  std::atomic<pid_t> writer_tid{0};
  std::thread writer([&received, &writer_tid, receiver = std::move(block_receiver)]() mutable {
    writer_tid = ::gettid();
    while (const SampleBlock* block = receiver.receive()) received += block->samples().size();
  });
  auto stats = std::make_shared<CaptureStats>();
  auto callback = make_data_callback(platform::SampleFormat::F32, std::move(block_sender), stats, AudioSource::Mic);
  ASSERT_TRUE(callback);
  const std::vector<float> buffer(960, 0.25f);  // 20 ms of 48 kHz stereo
  const platform::SampleSlice slice{platform::SampleFormat::F32,
                                    {reinterpret_cast<const std::byte*>(buffer.data()), buffer.size() * sizeof(float)}};
  constexpr int kBuffers = 200;
  Counts during;
  for (int i = 0; i < kBuffers; ++i) {
    const Counts one = watch([&] { callback(slice); });
    during.allocations += one.allocations;
    during.locks += one.locks;
    during.waits += one.waits;
    // Every tenth buffer finds the writer asleep, so the callback's wake-up is counted too.
    if (i % 10 == 0) {
      while (writer_tid == 0) std::this_thread::yield();
      ASSERT_TRUE(wait_until_asleep(writer_tid));
    }
  }
  EXPECT_EQ(during.allocations, kBuffers);
  EXPECT_EQ(during.locks, 0);
  EXPECT_EQ(during.waits, 0);

  callback = nullptr;  // closes the queue
  writer.join();
  EXPECT_EQ(received.load(), kBuffers * buffer.size());
  EXPECT_EQ(stats->peak[0].load(), 0.25f);
}

}  // namespace
}  // namespace corvalen::record
