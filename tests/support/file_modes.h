#pragma once
// Lets a test see a file that its mode makes unreadable fail to open, also
// when the tests run as root: while a FileModesApply lives, the calling
// thread has no CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in its effective set
// (capabilities belong to a thread), so file modes bind it as any user;
// they come back at its end. Only what the calling thread itself does is
// affected.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace corvalen::test {

class FileModesApply {
 public:
  FileModesApply() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) {
      why_not_ = "capget failed";
      return;
    }
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
    if (::syscall(SYS_capset, &header_, lowered) != 0) why_not_ = "capset failed";
    lowered_ = why_not_.empty();
  }
  ~FileModesApply() {
    if (lowered_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  FileModesApply(const FileModesApply&) = delete;
  FileModesApply& operator=(const FileModesApply&) = delete;

  // Empty when file modes bind the thread now; else why not.
  const std::string& why_not() const { return why_not_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool lowered_ = false;
  std::string why_not_;
};

}  // namespace corvalen::test
