#pragma once
// Per-user locations, following the platform's conventions. None of these
// fails: a path that cannot be determined falls back as documented.

#include <filesystem>
#include <optional>

namespace corvalen::platform {

// $HOME when set and not empty, else the user database entry; nothing when
// neither is known.
std::optional<std::filesystem::path> home_dir();

// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else
// $HOME/Documents. Nothing without a home directory.
std::optional<std::filesystem::path> documents_dir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config. Nothing without either.
std::optional<std::filesystem::path> user_config_dir();

// Folder for this application's settings ($XDG_CONFIG_HOME or ~/.config, plus
// the bundle identifier). Nothing without a home directory or XDG_CONFIG_HOME.
std::optional<std::filesystem::path> app_config_dir();

// Folder for the log file ($XDG_STATE_HOME or ~/.local/state, plus the bundle
// identifier). Nothing without a home directory or XDG_STATE_HOME.
std::optional<std::filesystem::path> app_log_dir();

// $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

}  // namespace corvalen::platform
