#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace corvalen::platform {
namespace {

// Exec's quoting: the desktop entry format's own escapes inside double quotes
// (", `, $ and \ take a backslash, % doubles), then every backslash of the
// value once more.
TEST(AutostartEntry, TheExecutableIsQuotedAsTheFormatAsks) {
  const struct {
    std::string executable;
    std::string exec;
  } cases[] = {
      {"/usr/bin/corvalen", R"("/usr/bin/corvalen" --autostart)"},
      {"/home/u/My Apps/corvalen", R"("/home/u/My Apps/corvalen" --autostart)"},
      {R"(/a/"q"/corvalen)", R"("/a/\\"q\\"/corvalen" --autostart)"},
      {"/a/$HOME/`x`/corvalen", R"("/a/\\$HOME/\\`x\\`/corvalen" --autostart)"},
      {R"(/a/back\slash/corvalen)", R"("/a/back\\\\slash/corvalen" --autostart)"},
      {"/a/100%/corvalen", R"("/a/100%%/corvalen" --autostart)"},
  };
  for (const auto& c : cases) {
    const std::string entry = autostart_entry(c.executable);
    EXPECT_NE(entry.find("\nExec=" + c.exec + "\n"), std::string::npos) << c.executable << "\n" << entry;
  }
  EXPECT_EQ(autostart_entry("/usr/bin/corvalen").substr(0, 16), "[Desktop Entry]\n");
}

// An installed copy's entry starts `current`, which every update moves on;
// any other copy starts itself.
TEST(AutostartEntry, AnInstalledCopyStartsThroughCurrent) {
  TempHome home;
  const std::filesystem::path root = home.root() / "org.velmarquint.corvalen";
  std::filesystem::create_directories(root / "versions" / "0.1.8");
  std::filesystem::create_directory_symlink("versions/0.1.8", root / "current");
  EXPECT_EQ(autostart_executable_for(root / "versions" / "0.1.8" / "corvalen"), root / "current" / "corvalen");
  EXPECT_EQ(autostart_executable_for("/usr/bin/corvalen"), "/usr/bin/corvalen");
  EXPECT_EQ(autostart_executable_for(home.root() / "build/src/app/corvalen"), home.root() / "build/src/app/corvalen");
}

}  // namespace
}  // namespace corvalen::platform
