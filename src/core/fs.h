#pragma once
// File helpers with errors as values. Paths are std::filesystem::path; an
// error names the file or folder by the name the user knows, its last
// component, before the system's own text ("meta.json: No such file or
// directory"). Callers that log may add the whole path.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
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

// What the app reads is a regular file of its own: a final symbolic link is
// not followed (ELOOP), a pipe or device is neither waited on nor read
// ("일반 파일이 아님"), and no more than a bound is read.
inline constexpr std::uint64_t kReadLimit = 64ull << 20;

// Opens the regular file `path` with `flags` (O_RDONLY or O_RDWR) as above:
// never blocks on a pipe or device, refuses anything but a regular file. The
// caller owns the descriptor, which is blocking and close-on-exec.
Result<int> open_regular_file(const std::filesystem::path& path, int flags = O_RDONLY);

// Reads the whole regular file (opened as open_regular_file does). A file
// larger than `max_bytes` is not read: "파일이 너무 큼 ({max_bytes} 바이트 넘음)".
// Errors name the file, as do those of every helper below.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kReadLimit);

// Files and folders the app writes are its user's alone: files 0600 and
// folders 0700, whatever the umask.

// Creates or truncates the file (0600; an existing file becomes 0600) and
// writes `bytes`.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file as one step: writes a temporary file in the same folder,
// flushes it to disk, renames it over `path` and flushes the folder. A crash
// or power loss leaves either the old or the new content, never an empty or
// partial file, and once it returns the new content stays. The new file is 0600,
// whatever the old one's bits were.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and its missing ancestors, each 0700 (as the base
// directory rules ask of folders an application creates); folders that exist
// keep their bits.
Result<void> create_dirs(const std::filesystem::path& path);

// The loops every raw read and write of a file goes through (sockets and the
// updater's pipes keep calls of their own): each retries a call that a signal
// interrupted (EINTR) and a short transfer, and fails with the system's text
// alone ("No space left on device"); the caller names the file.

// Reads up to `size` bytes at `offset` of `fd` (pread); answers how many were
// read before the end of the file.
Result<std::size_t> read_at(int fd, void* out, std::size_t size, std::uint64_t offset);

// Writes all of `bytes` to `fd` at its current position (write).
Result<void> write_all(int fd, std::string_view bytes);
// Writes all of `bytes` to `fd` at `offset` (pwrite), the position unmoved.
Result<void> write_all(int fd, std::string_view bytes, std::uint64_t offset);

// Narrows the open regular file `fd` (named `path` in errors) to 0600 when
// group or others have any access; other kinds of file are left alone.
Result<void> make_private_file(int fd, const std::filesystem::path& path);

// Narrows an existing folder to 0700 when group or others have any access.
// A symbolic link, or anything but a folder, is left alone.
Result<void> make_private_dir(const std::filesystem::path& path);

// The permission bits of private files and folders.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateDirMode = 0700;

}  // namespace corvalen::fs
