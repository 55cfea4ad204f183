#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

namespace corvalen::fs {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that the caller sees the error of the final close.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Failures carry the system's text alone; the caller names the file.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::string temporary_name(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format(".{}.{:016x}.tmp", path.filename().string(), random());
}

}  // namespace

std::string display_name(const std::filesystem::path& path) {
  // "folder/" names "folder": its last component is empty.
  const std::filesystem::path trimmed = path.has_filename() ? path : path.parent_path();
  return trimmed.has_filename() ? trimmed.filename().string() : path.string();
}

Error file_error(int code, const std::filesystem::path& path) { return errno_error(code).context(display_name(path)); }

Result<std::string> read_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(file_error(errno, path));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(file_error(errno, path));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
  if (fd.get() < 0) return fail(file_error(errno, path));
  TRY_VOID(make_private_file(fd.get(), path));
  TRY_CONTEXT(display_name(path), write_all(fd.get(), bytes));
  if (fd.close() != 0) return fail(file_error(errno, path));
  return {};
}

Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temporary = path.parent_path() / temporary_name(path);
  // The temporary file is ours alone: failures on it are reported on `path`.
  // Created 0600 (a umask only removes bits), it never exists more open.
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (fd.get() < 0) return fail(file_error(errno, path));
  auto written = write_all(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = fail(errno_error(errno));
  if (written && fd.close() != 0) written = fail(errno_error(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail(errno_error(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return fail(std::move(written).error().context(display_name(path)));
  }
  return {};
}

// An existing regular file with any other mode becomes 0600;
// devices and the like are not ours to change.
Result<void> make_private_file(int fd, const std::filesystem::path& path) {
  struct stat current;
  if (::fstat(fd, &current) != 0) return fail(file_error(errno, path));
  if (!S_ISREG(current.st_mode) || (current.st_mode & 07777) == kPrivateFileMode) return {};
  if (::fchmod(fd, kPrivateFileMode) != 0) return fail(file_error(errno, path));
  return {};
}

Result<void> create_dirs(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : path) {
    prefix /= part;
    if (prefix == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return fail(file_error(errno, path));
  }
  struct stat made;
  if (::stat(path.c_str(), &made) != 0) return fail(file_error(errno, path));
  if (!S_ISDIR(made.st_mode)) return fail(file_error(ENOTDIR, path));
  return {};
}

Result<void> make_private_dir(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) return {};
    return fail(file_error(errno, path));
  }
  struct stat current;
  if (::fstat(fd.get(), &current) != 0) return fail(file_error(errno, path));
  if ((current.st_mode & 077) == 0) return {};
  if (::fchmod(fd.get(), kPrivateDirMode) != 0) return fail(file_error(errno, path));
  return {};
}

}  // namespace corvalen::fs
