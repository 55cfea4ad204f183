// The renderer's facts read from a stand-in system root and state folder.

#include "platform/webkit_renderer.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace corvalen::platform {
namespace {

// Creates the parent folders first, then writes a one-byte file.
void touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(WebkitRenderer, FindsNvidiasDriverUnderTheRoot) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // under the root; a name ending in "/" is a folder
    bool nvidia;
  };
  // The last case shows that only the exact module folder name counts, not other folders that
  // start with it.
  const Case cases[] = {
      {"no_driver", {"proc/driver/other/version", "sys/module/i915/"}, false},
      {"proc_entry", {"proc/driver/nvidia/version"}, true},
      {"module_only", {"sys/module/nvidia/"}, true},
      {"other_modules_of_the_vendor_alone", {"sys/module/nvidia_drm_helper/"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh home, so files from one case cannot show up in the next.
    const TempHome home;
    const std::filesystem::path root = home.root() / "system";
    std::filesystem::create_directories(root);
    for (const std::string& path : c.present) {
      if (path.ends_with('/'))
        std::filesystem::create_directories(root / path);
      else
        touch(root / path);
    }
    EXPECT_EQ(probe_renderer_facts(root, std::nullopt).nvidia_driver, c.nvidia);
  }
}

TEST(WebkitRenderer, ReadsTheUsersSettingAndTheMarkOfAFailedStart) {
  TempHome home;
  const std::filesystem::path state = home.root() / "state" / "org.velmarquint.corvalen";
  ::unsetenv(kDmabufRendererVariable);
  RendererFacts facts = probe_renderer_facts(home.root(), state);
  EXPECT_EQ(facts.user_setting, std::nullopt);
  EXPECT_FALSE(facts.page_failed_at_start);

  // The state folder does not exist yet, and marking creates it.
  ASSERT_TRUE(mark_page_failed_at_start(state).has_value());
  struct stat info {};
  ASSERT_EQ(::stat((state / kPageFailedMark).c_str(), &info), 0);
  // The mark must be readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  home.set(kDmabufRendererVariable, "0");
  facts = probe_renderer_facts(home.root(), state);
  // The setting is reported as found, even when its value is 0.
  EXPECT_EQ(facts.user_setting, "0");
  EXPECT_TRUE(facts.page_failed_at_start);
}

TEST(WebkitRenderer, SetsTheVariableOnlyWhenChosen) {
  TempHome home;
  home.set(kDmabufRendererVariable, "");
  ::unsetenv(kDmabufRendererVariable);
  // A default choice leaves the variable unset.
  apply_renderer_choice({});
  EXPECT_EQ(std::getenv(kDmabufRendererVariable), nullptr);
  // A choice made from the driver fact alone is expected to disable the renderer, which sets the
  // variable to 1.
  apply_renderer_choice(choose_renderer({.nvidia_driver = true}));
  ASSERT_NE(std::getenv(kDmabufRendererVariable), nullptr);
  EXPECT_STREQ(std::getenv(kDmabufRendererVariable), "1");
}

}  // namespace
}  // namespace corvalen::platform
