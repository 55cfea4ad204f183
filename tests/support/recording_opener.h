#pragma once
// For tests: an opener that only takes note.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace corvalen::platform {

// Remembers every file it is asked to reveal and every address it is asked to
// open, and runs `on_open` (if set) with the address.
class RecordingOpener final : public Opener {
 public:
  Result<void> reveal_file(const std::filesystem::path& file) override {
    std::lock_guard lock(mutex_);
    revealed_.push_back(file);
    if (failure_) return fail(*failure_);
    return {};
  }
  Result<void> open_uri(const std::string& uri) override {
    std::function<void(const std::string&)> visit;
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(uri);
      if (failure_) return fail(*failure_);
      visit = on_open_;
    }
    if (visit) visit(uri);
    return {};
  }
  // Called with every opened address, outside the lock (a browser stand-in).
  void on_open(std::function<void(const std::string&)> visit) {
    std::lock_guard lock(mutex_);
    on_open_ = std::move(visit);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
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
  std::vector<std::string> opened_;
  std::function<void(const std::string&)> on_open_;
  std::optional<std::string> failure_;
};

}  // namespace corvalen::platform
