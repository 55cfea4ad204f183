#pragma once
// A private HOME for fuzz targets that read files where the app keeps them.
// Made once per process; libFuzzer runs every input in the same process.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvalen::fuzz {

inline const std::filesystem::path& fuzz_home() {
  static const std::filesystem::path home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-fuzz.XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    ::setenv("HOME", made, 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR"})
      ::unsetenv(name);
    return std::filesystem::path(made);
  }();
  return home;
}

}  // namespace corvalen::fuzz
