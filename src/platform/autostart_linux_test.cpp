#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace corvalen::platform
