/*
 * Linux file-system helpers: finding the running executable, checking for an executable regular
 * file, flushing files and folders to disk, renaming without overwriting, swapping a symlink
 * through a staged name, and making a unique temporary folder. Failures come back as errors
 * carrying the path involved. sync_path opens a path read-only and fsyncs it, and both sync_tree
 * and sync_folder build on it.
 */
#include "platform/program_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace corvalen::platform {

namespace stdfs = std::filesystem;

namespace {

Error fs_error(const std::error_code& code) { return Error(code.message()); }

Result<void> sync_path(const stdfs::path& path, int flags) {
  // O_NOFOLLOW makes a symlink at the last component fail instead of syncing its target, and
  // O_DIRECTORY from the caller makes a non-folder fail.
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno_error(errno).context(path.string()));
  const int synced = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int saved = errno;
  ::close(fd);
  if (synced != 0) return fail(errno_error(saved).context(path.string()));
  return {};
}

}  // namespace

Result<stdfs::path> running_executable() {
  std::error_code code;
  stdfs::path executable = stdfs::read_symlink("/proc/self/exe", code);
  if (code) return fail(fs_error(code).context("/proc/self/exe"));
  return executable;
}

bool is_executable_file(const stdfs::path& path) {
  std::error_code code;
  // symlink_status does not follow links, so a symlink to a program answers false, as does any
  // path whose status cannot be read.
  return stdfs::is_regular_file(stdfs::symlink_status(path, code)) && ::access(path.c_str(), X_OK) == 0;
}

Result<void> sync_tree(const stdfs::path& folder) {
  std::error_code code;
  // The first iteration or status error ends the walk and is reported for the top folder, which is
  // synced last, after every entry below it.
  for (stdfs::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const auto type = it->symlink_status(code).type();
    if (type == stdfs::file_type::regular) TRY_VOID(sync_path(it->path(), 0));
    if (type == stdfs::file_type::directory) TRY_VOID(sync_path(it->path(), O_DIRECTORY));
  }
  if (code) return fail(fs_error(code).context(folder.string()));
  return sync_path(folder, O_DIRECTORY);
}

Result<void> sync_folder(const stdfs::path& folder) { return sync_path(folder, O_DIRECTORY); }

Result<void> move_no_replace(const stdfs::path& from, const stdfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return fail(errno_error(errno).context(to.string()));
  return {};
}

Result<void> replace_symlink(const stdfs::path& link, const stdfs::path& target, const stdfs::path& staged) {
  std::error_code code;
  // Clears a stage left by an earlier attempt; its error is dropped because create_symlink
  // overwrites code.
  stdfs::remove(staged, code);
  stdfs::create_symlink(target, staged, code);
  if (code) return fail(fs_error(code).context(staged.string()));
  // rename swaps the link in one step, so readers see the old target or the new one, never no
  // link.
  stdfs::rename(staged, link, code);
  if (code) {
    stdfs::remove(staged, code);
    return fail(fs_error(code).context(link.string()));
  }
  // Syncing the parent folder makes the rename itself durable.
  return sync_folder(link.parent_path());
}

Result<stdfs::path> make_temp_folder(const stdfs::path& folder, std::string_view prefix) {
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp fills in the six X's in place, so pattern holds the new folder's path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(errno_error(errno).context(pattern));
  return stdfs::path(pattern);
}

}  // namespace corvalen::platform
