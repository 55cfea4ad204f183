#include "platform/reload_backoff.h"

#include <gtest/gtest.h>

namespace corvalen::platform {
namespace {

using namespace std::chrono_literals;

TEST(ReloadBackoff, FirstEndReloadsAtOnceRepeatedEndsWaitLongerAndAMinuteOfCalmResets) {
  ReloadBackoff backoff;
  const auto start = ReloadBackoff::Clock::time_point{} + 1h;
  struct Case {
    std::chrono::seconds ended_after_start;
    std::chrono::milliseconds delay;
  };
  const Case cases[] = {
      // Each end comes soon after the reload before it (at the end plus its delay)...
      {0s, 0ms},
      {1s, 1000ms},
      {3s, 2000ms},
      {7s, 4000ms},
      {15s, 8000ms},
      {31s, 16000ms},
      {63s, 32000ms},
      {120s, 60000ms},
      {181s, 60000ms},
      // ...until the page has run for a minute since its reload.
      {400s, 0ms},
      {401s, 1000ms},
  };
  for (const Case& c : cases)
    EXPECT_EQ(backoff.next_delay(start + c.ended_after_start), c.delay) << c.ended_after_start.count() << " s";
}

}  // namespace
}  // namespace corvalen::platform
