#pragma once

#include <chrono>
#include <optional>

namespace corvalen::platform {

// How long to wait before reloading a page whose web process ended: at once
// the first time, then one second doubling up to a minute while the process
// keeps ending within a minute of the previous reload. A process that cannot
// start at all (a broken graphics stack) then costs one attempt a minute
// instead of a core and an endless log.
class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  std::chrono::milliseconds next_delay(Clock::time_point ended_at);

 private:
  std::optional<Clock::time_point> last_reload_;
  int streak_ = 0;
};

}  // namespace corvalen::platform
