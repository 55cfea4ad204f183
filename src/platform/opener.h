#pragma once
// Shows a file to the user in the desktop's file manager. Linux asks the
// session's FileManager1 service and, when none is running or activatable,
// opens the containing folder with the default application for folders.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace corvalen::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a file manager window on the folder of `file` (an absolute path)
  // with `file` selected. Blocks until the request was delivered; fails with
  // the desktop's own text when it could not be. Any thread.
  virtual Result<void> reveal_file(const std::filesystem::path& file) = 0;
};

// The desktop's file manager, reached over the session D-Bus. Opens a private
// connection per call, so it holds none and cannot fail to start.
std::unique_ptr<Opener> make_system_opener();
// The same on the message bus at `bus_address` (a D-Bus address), for tests
// that run a bus of their own.
std::unique_ptr<Opener> make_system_opener(std::string bus_address);

// Remembers every file it is asked to reveal; for tests.
class RecordingOpener final : public Opener {
 public:
  Result<void> reveal_file(const std::filesystem::path& file) override {
    std::lock_guard lock(mutex_);
    revealed_.push_back(file);
    if (failure_) return fail(*failure_);
    return {};
  }
  std::vector<std::filesystem::path> revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
  }
  // Makes every later call fail with `message`.
  void fail_with(std::string message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> revealed_;
  std::optional<std::string> failure_;
};

}  // namespace corvalen::platform
