#pragma once
// The renderer choice (renderer_choice.h) on this system: its facts read
// here, the choice applied to the environment WebKit starts in.

#include <filesystem>
#include <optional>

#include "core/error.h"
#include "platform/renderer_choice.h"

namespace corvalen::platform {

// The mark of a page whose process ended before it loaded at an earlier
// start, in the state folder. Removing it lets the renderer be tried again.
inline constexpr char kPageFailedMark[] = "dmabuf-renderer-failed";

// This start's facts: the variable as found; NVIDIA's driver, loaded when
// `root`/proc/driver/nvidia/version or `root`/sys/module/nvidia exists
// (`root` is "/" but in tests); the mark in `state_dir`, where there is one.
RendererFacts probe_renderer_facts(const std::filesystem::path& root,
                                   const std::optional<std::filesystem::path>& state_dir);

// Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 where the choice says so. Only before
// any other thread runs (the environment is not thread-safe) and before
// WebKit starts, which reads it once.
void apply_renderer_choice(const RendererChoice& choice);

// Leaves the mark for the next start (a private file in `state_dir`).
Result<void> mark_page_failed_at_start(const std::filesystem::path& state_dir);

}  // namespace corvalen::platform
