#pragma once
// For tests: a credential store in memory that can be made unreachable.

#include <mutex>
#include <optional>
#include <string>

#include "platform/keyring.h"

namespace corvalen::platform {

class MemoryKeyring final : public Keyring {
 public:
  Result<std::optional<std::string>> lookup() override {
    std::lock_guard lock(mutex_);
    if (unavailable_) return fail(*unavailable_);
    return secret_;
  }
  Result<void> store(const std::string& secret) override {
    std::lock_guard lock(mutex_);
    if (unavailable_) return fail(*unavailable_);
    secret_ = secret;
    return {};
  }
  Result<void> remove() override {
    std::lock_guard lock(mutex_);
    if (unavailable_) return fail(*unavailable_);
    secret_.reset();
    return {};
  }
  // Makes every call fail with `message`, as an unreachable store would.
  void make_unavailable(std::string message) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(message);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> secret_;
  std::optional<std::string> unavailable_;
};

}  // namespace corvalen::platform
