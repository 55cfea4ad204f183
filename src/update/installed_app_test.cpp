#include "update/installed_app.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.h"

namespace corvalen::update {
namespace {

// An installed copy's entry starts `current`, which every update moves on;
// any other copy starts itself.
TEST(InstalledApp, AnInstalledCopyStartsThroughCurrent) {
  platform::TempHome home;
  const std::filesystem::path root = home.root() / "org.velmarquint.corvalen";
  std::filesystem::create_directories(root / "versions" / "0.1.8");
  std::filesystem::create_directory_symlink("versions/0.1.8", root / "current");
  EXPECT_EQ(autostart_executable_for(root / "versions" / "0.1.8" / "corvalen"), root / "current" / "corvalen");
  EXPECT_EQ(autostart_executable_for("/usr/bin/corvalen"), "/usr/bin/corvalen");
  EXPECT_EQ(autostart_executable_for(home.root() / "build/src/app/corvalen"), home.root() / "build/src/app/corvalen");
}

}  // namespace
}  // namespace corvalen::update
