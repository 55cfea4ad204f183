#pragma once
// Keeps the computer from sleeping while a meeting is recorded, and lets the
// recording make its files safe when the computer sleeps all the same (a
// closed lid ignores a "block" lock by default). On Linux the guard is a
// systemd-logind inhibitor lock ("sleep:idle", mode "block") taken over the
// system D-Bus: logind hands out a file descriptor, and the lock holds
// exactly as long as that descriptor stays open. With a sleep handler the
// guard also holds a "delay" lock ("sleep") and listens for logind's
// PrepareForSleep: before the sleep it calls the handler with true and then
// lets go of the delay lock (logind waits for that, 5 s at most by default);
// after the wake it takes a new delay lock and calls the handler with false.

#include <functional>
#include <memory>
#include <optional>

namespace corvalen::platform {

// Called on the guard's own thread: true before the computer sleeps (return
// once what must be on disk is), false after it woke.
using SleepHandler = std::function<void(bool going_to_sleep)>;

class SleepWatch;

class SleepGuard {
 public:
  // Takes ownership of the inhibitor's file descriptor; `watch` (may be null)
  // is the delay lock and the listener.
  SleepGuard(int fd, std::unique_ptr<SleepWatch> watch);
  SleepGuard(SleepGuard&& other) noexcept;
  SleepGuard& operator=(SleepGuard&& other) noexcept;
  SleepGuard(const SleepGuard&) = delete;
  SleepGuard& operator=(const SleepGuard&) = delete;
  // Stops listening (waiting for a handler under way) and releases the locks.
  // Not from the handler's own thread.
  ~SleepGuard();

 private:
  int fd_;
  std::unique_ptr<SleepWatch> watch_;
};

// Asks logind for an inhibitor lock against system sleep and idle sleep, on
// behalf of "Corvalen" with the reason "회의 녹음"; with `on_sleep`, also the
// delay lock and the listener described above (a guard without them when
// only those fail). Nothing when there is no system bus, no logind, or logind
// refuses: recording goes on without it, and nobody is told. Blocks for at
// most a few seconds. Any thread.
std::optional<SleepGuard> prevent_sleep(SleepHandler on_sleep = {});

}  // namespace corvalen::platform
