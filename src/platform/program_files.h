#pragma once
// File operations the updater's installed copies are made of: flushing a
// tree to disk, a move that never replaces, swapping a symbolic link in one
// rename, and the running program's own path. What the copies are called
// and where they go is the caller's (update/installed_app.h).

#include <filesystem>

#include "core/error.h"

namespace corvalen::platform {

// The running process's executable (/proc/self/exe, links resolved).
Result<std::filesystem::path> running_executable();

// Whether `path` is a regular file (a final link is not followed) that this
// user may run.
bool is_executable_file(const std::filesystem::path& path);

// Every file and folder below `folder` and the folder itself reach the disk.
Result<void> sync_tree(const std::filesystem::path& folder);
// The folder's entries reach the disk (after a rename or link in it).
Result<void> sync_folder(const std::filesystem::path& folder);

// Renames `from` to `to`, failing (EEXIST) when `to` exists.
Result<void> move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes `link` a symbolic link to `target` in one rename (through `staged`,
// a name beside it), then flushes the link's folder. On failure `link` is
// unchanged.
Result<void> replace_symlink(const std::filesystem::path& link, const std::filesystem::path& target,
                             const std::filesystem::path& staged);

// A new empty folder named `{folder}/{prefix}XXXXXX`.
Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace corvalen::platform
