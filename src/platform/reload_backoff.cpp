/*
 * Each delay depends on how soon an end follows the previous reload, stored as that end's time
 * plus the delay given.
 */
#include "platform/reload_backoff.h"

#include <algorithm>

namespace corvalen::platform {

namespace {
constexpr auto kCalmAfter = std::chrono::minutes(1);
constexpr auto kLongestDelay = std::chrono::milliseconds(std::chrono::minutes(1));
}  // namespace

std::chrono::milliseconds ReloadBackoff::next_delay(Clock::time_point ended_at) {
  const bool again_soon = last_reload_ && ended_at - *last_reload_ < kCalmAfter;
  streak_ = again_soon ? std::min(streak_ + 1, 16) : 0;
  const std::chrono::milliseconds delay =
      streak_ == 0 ? std::chrono::milliseconds(0)
                   : std::min(std::chrono::milliseconds(1000) * (1 << (streak_ - 1)), kLongestDelay);
  last_reload_ = ended_at + delay;
  return delay;
}

}  // namespace corvalen::platform
