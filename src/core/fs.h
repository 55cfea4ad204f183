#pragma once
// File helpers with errors as values. Paths are std::filesystem::path; errors
// carry the system's own text ("No such file or directory").

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvalen::fs {

// Reads the whole file.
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
