#pragma once
// For tests: a fresh temporary folder with HOME and the XDG folders pointing
// into it, so that nothing touches the real user's files and parallel tests
// share no paths. The previous environment is restored and the folder removed
// at destruction. Not thread-safe (it changes the process environment).

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace corvalen::platform {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (temp_dir() / "corvalen-home.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), pattern);
    root_ = pattern;
    set("HOME", (root_ / "home").string());
    set("XDG_CONFIG_HOME", (root_ / "config").string());
    set("XDG_DATA_HOME", (root_ / "data").string());
    set("XDG_STATE_HOME", (root_ / "state").string());
    std::filesystem::create_directories(root_ / "home");
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }

  // Sets a variable for the lifetime of this object.
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace corvalen::platform
