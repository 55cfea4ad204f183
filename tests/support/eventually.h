#pragma once
// For tests: waits on a condition instead of a fixed time.

#include <chrono>
#include <thread>

namespace corvalen::support {

// Polls `done` every 5 ms until it holds (true) or `limit` has passed (false).
// Limits are generous: a loaded machine is slow, not wrong.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace corvalen::support
