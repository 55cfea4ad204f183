#pragma once
// File helpers with errors as values. Paths are std::filesystem::path; an
// error names the file or folder by the name the user knows, its last
// component, before the system's own text ("meta.json: No such file or
// directory"). Callers that log may add the whole path.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvalen::fs {

// The last component of `path` ("mic.wav", a meeting folder's name), or the
// whole path when it has none ("/").
std::string display_name(const std::filesystem::path& path);

// An Error for errno `code` from a call on `path`: "mic.wav: No space left on device".
Error file_error(int code, const std::filesystem::path& path);

// Reads the whole file. Errors name the file, as do those of every helper below.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates the file (0666 before umask) and writes `bytes`.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file as one step: writes a temporary file in the same folder,
// flushes it to disk and renames it over `path`. A crash leaves either the old
// or the new content, never an empty or partial file. The new file keeps the
// old one's permission bits (0666 before umask when there was none).
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and its missing ancestors (0777 before umask).
Result<void> create_dirs(const std::filesystem::path& path);

}  // namespace corvalen::fs
