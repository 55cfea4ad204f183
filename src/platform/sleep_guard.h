#pragma once
// Keeps the computer from sleeping while a meeting is recorded. On Linux the
// guard is a systemd-logind inhibitor lock ("sleep:idle", mode "block") taken
// over the system D-Bus: logind hands out a file descriptor, and the lock holds
// exactly as long as that descriptor stays open.

#include <optional>

namespace corvalen::platform {

class SleepGuard {
 public:
  // Takes ownership of the inhibitor's file descriptor.
  explicit SleepGuard(int fd) : fd_(fd) {}
  SleepGuard(SleepGuard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SleepGuard& operator=(SleepGuard&& other) noexcept;
  SleepGuard(const SleepGuard&) = delete;
  SleepGuard& operator=(const SleepGuard&) = delete;
  // Releases the lock.
  ~SleepGuard();

 private:
  int fd_;
};

// Asks logind for an inhibitor lock against system sleep and idle sleep, on
// behalf of "Corvalen" with the reason "회의 녹음". Nothing when there is no
// system bus, no logind, or logind refuses: recording goes on without it, and
// nobody is told. Blocks for at most a few seconds. Any thread.
std::optional<SleepGuard> prevent_sleep();

}  // namespace corvalen::platform
