#pragma once
// Whether WebKit starts with its DMABUF renderer. With NVIDIA's driver that
// renderer shows a blank window, and where the page's process cannot start
// with it the window stays blank too; WebKit then draws without it when
// WEBKIT_DISABLE_DMABUF_RENDERER is set (to anything but "0") before it
// starts. A value the user set, either way, is left alone.
//
// Portable: the facts come in, the choice goes out. webkit_renderer_linux.cpp
// reads the facts from the system and sets the variable.

#include <optional>
#include <string>

namespace corvalen::platform {

inline constexpr char kDmabufRendererVariable[] = "WEBKIT_DISABLE_DMABUF_RENDERER";

struct RendererFacts {
  // WEBKIT_DISABLE_DMABUF_RENDERER as this start found it; nothing when unset.
  std::optional<std::string> user_setting = std::nullopt;
  // NVIDIA's kernel driver is loaded.
  bool nvidia_driver = false;
  // At an earlier start the page's process ended before the page had loaded
  // once, with the renderer on.
  bool page_failed_at_start = false;
};

struct RendererChoice {
  // Set WEBKIT_DISABLE_DMABUF_RENDERER=1 before WebKit starts.
  bool disable_dmabuf = false;
  // WebKit will use the renderer: the variable stays unset, or "0".
  bool renderer_on = true;
  // The log line that says why; empty when there is nothing to say.
  std::string reason;
};

RendererChoice choose_renderer(const RendererFacts& facts);

}  // namespace corvalen::platform
