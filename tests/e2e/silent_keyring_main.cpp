// A Secret Service that never answers, on the session bus of its
// environment, for end-to-end tests of a hung keyring. Prints "ready" once it
// owns the name and runs until it is ended.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "support/silent_secret_service.h"

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) {
    std::fputs("DBUS_SESSION_BUS_ADDRESS is not set\n", stderr);
    return 2;
  }
  try {
    corvalen::platform::testing::SilentSecretService service(address);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) ::pause();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
