#pragma once
// The application's log file: one timestamped line per message, appended.
// Only background work that has nobody to report to (the update task) writes
// here.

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
