#pragma once
// The app's entry in the desktop's autostart (XDG Autostart): a desktop entry
// in {user config folder}/autostart named after the application id, which the
// desktop session starts at login. Its command is the app with `--autostart`,
// so that a start at login keeps the window out of the way.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace corvalen::platform {

inline constexpr char kAutostartFlag[] = "--autostart";

// {user_config_dir()}/autostart/{bundle id}.desktop; nothing without a
// configuration folder.
std::optional<std::filesystem::path> autostart_entry_path();

// The entry's text for `executable`: Exec is the executable quoted as the
// desktop entry format asks, then kAutostartFlag.
std::string autostart_entry(const std::filesystem::path& executable);

// Writes the entry (atomically, its folder made when missing). Fails with
// "자동 시작 항목을 둘 곳이 없음" without a configuration folder, else with the
// file's error ("org.velmarquint.corvalen.desktop: Permission denied").
Result<void> write_autostart_entry(const std::filesystem::path& executable);

// Removes the entry; an absent entry is no error.
Result<void> remove_autostart_entry();

}  // namespace corvalen::platform
