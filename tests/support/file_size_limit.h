#pragma once
// A file size limit (RLIMIT_FSIZE) for the whole test process while the
// object lives: writes past `bytes` fail with "File too large", as on a user's
// machine with a limit set. SIGXFSZ is ignored meanwhile, as the app does, so
// that the write fails instead of ending the process. Root is bound by it too,
// where a read-only mode would not stop it.

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace corvalen::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit limited = old_limit_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  void (*old_handler_)(int);
  rlimit old_limit_{};
};

}  // namespace corvalen::test
