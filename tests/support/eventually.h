#pragma once
// For tests: waits on a condition instead of a fixed time.

#include <chrono>
#include <thread>

namespace corvalen::support {

// Polls `done` every `every` until it holds (true) or `limit` has passed
// (false); the caller says what it waited for (ASSERT_TRUE(...) << what).
// Limits are generous: a loaded machine is slow, not wrong.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace corvalen::support
