#pragma once
// The credential store that keeps the sign-in token. One generic secret item
// per application; the backend behind it is the platform's (Secret Service on
// Linux); tests use MemoryKeyring (tests/support/memory_keyring.h).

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
  // with no store at all (nothing can have been stored there).
  virtual Result<void> remove() = 0;
};

// The Secret Service item with attribute "service" = `service` (the bundle
// identifier in the app).
std::unique_ptr<Keyring> make_secret_service_keyring(std::string service);

}  // namespace corvalen::platform
