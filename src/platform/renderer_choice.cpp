/*
 * Joins the known troubles into one reason text. A user setting is kept as found and logged with
 * that reason. Without a user setting, any trouble turns the renderer off.
 */
#include "platform/renderer_choice.h"

#include <fmt/format.h>

namespace corvalen::platform {

RendererChoice choose_renderer(const RendererFacts& facts) {
  std::string why;
  const auto add = [&why](const char* fact) { why += (why.empty() ? "" : ", ") + std::string(fact); };
  if (facts.nvidia_driver) add("NVIDIA 드라이버가 올라와 있음");
  if (facts.page_failed_at_start) add("지난 시작 때 페이지 프로세스가 페이지를 띄우기 전에 끝남");
  if (facts.user_setting)
    return {.disable_dmabuf = false,
            // As WebKit reads it: any value but "0" turns the renderer off.
            .renderer_on = *facts.user_setting == "0",
            .reason = why.empty() ? ""
                                  : fmt::format("DMABUF 렌더러: {}={} 설정대로 둠 ({})", kDmabufRendererVariable,
                                                *facts.user_setting, why)};
  // With no trouble and no user setting, the defaults apply: renderer on and no log line.
  if (why.empty()) return {};
  return {.disable_dmabuf = true, .renderer_on = false, .reason = fmt::format("DMABUF 렌더러 끔: {}", why)};
}

}  // namespace corvalen::platform
