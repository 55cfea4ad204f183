#pragma once
// What a fuzz target asserts: a broken promise of the reader ends the run
// with a finding, as a crash does.

#include <cstdlib>

namespace corvalen::fuzz {

inline void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace corvalen::fuzz
