#pragma once
// Shows a file to the user in the desktop's file manager, and opens web
// addresses in the default browser. Linux asks the session's FileManager1
// service and, when none is running or activatable, opens the containing
// folder with the default application for folders; addresses go to the
// default handler of their scheme (GIO, x-scheme-handler/https).

#include <filesystem>
#include <functional>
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
  // Opens `uri` (an http or https address) with the user's default handler,
  // the browser. Returns once the handler was started; fails with the
  // desktop's own text when none could be. Any thread.
  virtual Result<void> open_uri(const std::string& uri) = 0;
};

// The desktop's file manager, reached over the session D-Bus. Opens a private
// connection per call, so it holds none and cannot fail to start.
std::unique_ptr<Opener> make_system_opener();
// The same on the message bus at `bus_address` (a D-Bus address), for tests
// that run a bus of their own.
std::unique_ptr<Opener> make_system_opener(std::string bus_address);

// Remembers every file it is asked to reveal and every address it is asked to
// open, and runs `on_open` (if set) with the address; for tests.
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
