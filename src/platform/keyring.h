#pragma once
// The credential store that keeps the sign-in token. One generic secret item
// per application; the backend behind it is the platform's (Secret Service on
// Linux); tests use MemoryKeyring (tests/support/memory_keyring.h).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace corvalen::platform {

class Keyring {
 public:
  virtual ~Keyring() = default;
  // The stored secret; nothing when no item exists. An error when the store
  // cannot be reached (its own text).
  virtual Result<std::optional<std::string>> lookup() = 0;
  // Creates or replaces the item. With no store reachable at all the error
  // says that a keyring is needed (the store's text as its cause).
  virtual Result<void> store(const std::string& secret) = 0;
  // Deletes the item; an absent item is no error, and neither is a platform
  // with no store at all, or one that does not answer (nothing can be read
  // from it either).
  virtual Result<void> remove() = 0;
};

// How long a Secret Service call may take. `answer`: the service must answer
// a ping within it, else it counts as missing (lookup fails, remove does
// nothing, store asks for a keyring). `whole_call`: the bound of the call
// itself, which may wait on an unlock prompt the user answers.
// `silent_pause`: after a ping went unanswered, calls count the service as
// missing at once for this long, without asking it again.
struct KeyringLimits {
  std::chrono::milliseconds answer{std::chrono::seconds(3)};
  std::chrono::milliseconds whole_call{std::chrono::minutes(2)};
  std::chrono::milliseconds silent_pause{std::chrono::seconds(30)};
};

// The Secret Service item with attribute "service" = `service` (the bundle
// identifier in the app). Every call returns within the limits.
std::unique_ptr<Keyring> make_secret_service_keyring(std::string service, KeyringLimits limits = {});

}  // namespace corvalen::platform
