/*
 * Checks choose_renderer against a table of facts paired with the expected flags and log line. The
 * table covers each trouble alone and both together, user settings that override them, and an
 * empty setting.
 */
#include "platform/renderer_choice.h"

#include <gtest/gtest.h>

namespace corvalen::platform {
namespace {

struct Case {
  const char* name;
  RendererFacts facts;
  bool disable_dmabuf;
  bool renderer_on;
  const char* reason;
};

// The empty setting counts as off because only "0" keeps the renderer on, and with no trouble
// nothing is logged.
TEST(ChooseRenderer, TurnsTheRendererOffWhereItFailsUnlessTheUserChose) {
  const Case cases[] = {
      {"nothing_known_keeps_it", {}, false, true, ""},
      {"nvidia", {.nvidia_driver = true}, true, false, "DMABUF 렌더러 끔: NVIDIA 드라이버가 올라와 있음"},
      {"failed_start",
       {.page_failed_at_start = true},
       true,
       false,
       "DMABUF 렌더러 끔: 지난 시작 때 페이지 프로세스가 페이지를 띄우기 전에 끝남"},
      {"both",
       {.nvidia_driver = true, .page_failed_at_start = true},
       true,
       false,
       "DMABUF 렌더러 끔: NVIDIA 드라이버가 올라와 있음, 지난 시작 때 페이지 프로세스가 페이지를 띄우기 전에 끝남"},
      {"user_forced_on_with_nvidia",
       {.user_setting = "0", .nvidia_driver = true},
       false,
       true,
       "DMABUF 렌더러: WEBKIT_DISABLE_DMABUF_RENDERER=0 설정대로 둠 (NVIDIA 드라이버가 올라와 있음)"},
      {"user_turned_off_after_failure",
       {.user_setting = "1", .page_failed_at_start = true},
       false,
       false,
       "DMABUF 렌더러: WEBKIT_DISABLE_DMABUF_RENDERER=1 설정대로 둠 (지난 시작 때 페이지 프로세스가 페이지를 띄우기 "
       "전에 "
       "끝남)"},
      {"user_set_empty_turns_it_off_silently", {.user_setting = ""}, false, false, ""},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE labels any failing expectation with its case's name, and EXPECT lets the
    // remaining cases run after a failure.
    SCOPED_TRACE(c.name);
    const RendererChoice choice = choose_renderer(c.facts);
    EXPECT_EQ(choice.disable_dmabuf, c.disable_dmabuf);
    EXPECT_EQ(choice.renderer_on, c.renderer_on);
    EXPECT_EQ(choice.reason, c.reason);
  }
}

}  // namespace
}  // namespace corvalen::platform
