#pragma once
// The application's log file: one timestamped line per message, appended.
// Written where a reason would otherwise be lost: work nobody waits on (the
// update task, the start-up repair, requests from outside the page) and
// failures whose cause the user's answer cannot carry (the player's audio
// route, the renderer's fallback, a capture thread that stopped).

#include <filesystem>
#include <string_view>

namespace corvalen::log {

// platform::app_log_dir() / "Corvalen.log"; the relative path "Corvalen.log"
// when no log folder is known.
std::filesystem::path log_path();

// Appends "MM-DD HH:MM:SS <message>\n" (local time) to log_path(). Creates the
// missing folders (0700) and the file (0600), whatever the umask; a log file
// that others could read is narrowed to 0600. Never fails: a line that
// cannot be written is dropped without a word. Any thread; no handle stays
// open after the call.
void log_line(std::string_view message);

// The same, to the file at `path`.
void log_line_to(const std::filesystem::path& path, std::string_view message);

}  // namespace corvalen::log
