/*
 * Gathers the facts the renderer choice needs from the environment, from files under a given root
 * and from a mark in the state folder. It applies a choice by setting the environment variable.
 */
#include "platform/webkit_renderer.h"

#include <cstdlib>
#include <system_error>

#include "core/fs.h"

namespace corvalen::platform {

namespace {

bool present(const std::filesystem::path& path) {
  std::error_code error;
  // Any error while checking counts as absent.
  return std::filesystem::exists(path, error);
}

}  // namespace

RendererFacts probe_renderer_facts(const std::filesystem::path& root,
                                   const std::optional<std::filesystem::path>& state_dir) {
  RendererFacts facts;
  if (const char* value = std::getenv(kDmabufRendererVariable)) facts.user_setting = value;
  // The driver's proc entry, or its module (loaded before any device is used).
  facts.nvidia_driver = present(root / "proc/driver/nvidia/version") || present(root / "sys/module/nvidia");
  // Without a state folder there can be no mark.
  facts.page_failed_at_start = state_dir && present(*state_dir / kPageFailedMark);
  return facts;
}

void apply_renderer_choice(const RendererChoice& choice) {
  // This overwrites any value the user set; without disable_dmabuf the environment is left as
  // found.
  if (choice.disable_dmabuf) ::setenv(kDmabufRendererVariable, "1", 1);
}

Result<void> mark_page_failed_at_start(const std::filesystem::path& state_dir) {
  TRY_VOID(fs::create_dirs(state_dir));
  return fs::write_file(state_dir / kPageFailedMark, "");
}

}  // namespace corvalen::platform
