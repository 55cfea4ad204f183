/*
 * Wraps POSIX file calls so that failures come back as Result values that name the file. A
 * scope-bound FileDescriptor closes each descriptor on every early return; a function hands a
 * descriptor out with release, or closes it explicitly to see the close error. Raw reads and
 * writes go through the EINTR-retrying loops read_at and write_all. read_file builds on
 * open_regular_file, and replace_file_atomically chains write, fsync, close and rename on a
 * temporary sibling, then fsyncs the folder. Files and folders are created with the private modes
 * or narrowed to them.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include <fmt/format.h>

namespace corvalen::fs {

namespace {

// Owns one descriptor, where a negative value means none, so the destructor closes only a valid
// one.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership without closing: the -1 left behind keeps the destructor off a descriptor
  // the caller now owns.
  int release() { return std::exchange(fd_, -1); }
  // Closes now so that the caller sees the error of the final close.
  int close() {
    const int result = ::close(fd_);
    // Marked closed even when close failed, so the destructor never closes the same number a
    // second time.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

Result<void> sync_folder_of(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare name such as "meta.json" has an empty parent, so the current folder "." is flushed
  // instead.
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(file_error(errno, folder));
  if (::fsync(fd.get()) != 0) return fail(file_error(errno, folder));
  return {};
}

std::string temporary_name(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // For "meta.json" this gives ".meta.json.<16 hex digits>.tmp": hidden by its leading dot, with
  // each thread drawing from its own generator seeded once from random_device.
  return fmt::format(".{}.{:016x}.tmp", path.filename().string(), random());
}

}  // namespace

Result<std::size_t> read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    // Zero bytes means end of file, so fewer than `size` bytes are answered only at the end; a
    // size of 0 makes no call and answers 0.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    // A write that moves nothing would loop forever, so it is reported as EIO.
    if (written == 0) return fail(errno_error(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> write_all(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    if (written == 0) return fail(errno_error(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
    // pwrite leaves the file position alone, so the offset is advanced here for the next chunk.
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::string display_name(const std::filesystem::path& path) {
  // "folder/" names "folder": its last component is empty.
  const std::filesystem::path trimmed = path.has_filename() ? path : path.parent_path();
  // Example: "a/b/" is trimmed to "a/b" and gives "b"; "/" still has no file name after trimming
  // and is returned whole.
  return trimmed.has_filename() ? trimmed.filename().string() : path.string();
}

Error file_error(int code, const std::filesystem::path& path) { return errno_error(code).context(display_name(path)); }

Result<int> open_regular_file(const std::filesystem::path& path, int flags) {
  // O_NONBLOCK: opening a pipe would otherwise wait for a writer.
  FileDescriptor fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(file_error(errno, path));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return fail(file_error(errno, path));
  // A pipe, device or folder is refused only after opening; O_NOFOLLOW has already failed a final
  // symbolic link with ELOOP.
  if (!S_ISREG(info.st_mode)) return fail(Error("일반 파일이 아님").context(display_name(path)));
  const int status = ::fcntl(fd.get(), F_GETFL);
  // O_NONBLOCK is cleared again so that reads and writes on the returned descriptor block as
  // usual.
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return fail(file_error(errno, path));
  return fd.release();
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  FileDescriptor fd(TRY(open_regular_file(path)));
  const auto too_large = [&] {
    return fail(Error(fmt::format("파일이 너무 큼 ({} 바이트 넘음)", max_bytes)).context(display_name(path)));
  };
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return fail(file_error(errno, path));
  // Checking the size first means an oversized file is refused before any memory is spent on it.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_large();
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    // The offset is the count of bytes kept so far, so each pread continues where the last one
    // ended; a short chunk is followed by one more call, which answers 0.
    const std::size_t got = TRY_CONTEXT(display_name(path), read_at(fd.get(), buffer, sizeof buffer, content.size()));
    if (got == 0) break;
    // The file may grow while it is read.
    if (content.size() + got > max_bytes) return too_large();
    content.append(buffer, got);
  }
  return content;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
  if (fd.get() < 0) return fail(file_error(errno, path));
  // Narrowed before any byte is written, so an existing file with wider bits never holds the new
  // content under them.
  TRY_VOID(make_private_file(fd.get(), path));
  TRY_CONTEXT(display_name(path), write_all(fd.get(), bytes));
  // A close error can be the first report of a failed write, so it is returned here rather than
  // left to the destructor.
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
  // Each step runs only if every step before it succeeded, and `written` carries the first error.
  // fsync comes before rename, so the new name never points at content still only in memory.
  if (written && ::fsync(fd.get()) != 0) written = fail(errno_error(errno));
  if (written && fd.close() != 0) written = fail(errno_error(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail(errno_error(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return fail(std::move(written).error().context(display_name(path)));
  }
  // The rename is an entry of the folder: until the folder reaches the disk, a
  // power loss can bring the old file back.
  return sync_folder_of(path);
}

// An existing regular file with any other mode becomes 0600;
// devices and the like are not ours to change.
Result<void> make_private_file(int fd, const std::filesystem::path& path) {
  struct stat current;
  if (::fstat(fd, &current) != 0) return fail(file_error(errno, path));
  // Any bits other than exactly 0600 are replaced, including setuid and similar bits that the
  // 07777 mask keeps; 0644 and 0400 both become 0600.
  if (!S_ISREG(current.st_mode) || (current.st_mode & 07777) == kPrivateFileMode) return {};
  if (::fchmod(fd, kPrivateFileMode) != 0) return fail(file_error(errno, path));
  return {};
}

Result<void> create_dirs(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : path) {
    prefix /= part;
    // The root of an absolute path is skipped; every other prefix is made in turn, "/a" and then
    // "/a/b".
    if (prefix == prefix.root_path()) continue;
    // EEXIST is accepted, so existing ancestors keep their bits; the stat below then checks that
    // the whole path is a folder.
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
    // A missing path, a symbolic link (ELOOP from O_NOFOLLOW) or a non-folder (ENOTDIR) counts as
    // success and is left alone.
    if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) return {};
    return fail(file_error(errno, path));
  }
  struct stat current;
  if (::fstat(fd.get(), &current) != 0) return fail(file_error(errno, path));
  // Only the group and other bits are tested: 0700 and 0500 stay as they are, while 0750 becomes
  // 0700.
  if ((current.st_mode & 077) == 0) return {};
  if (::fchmod(fd.get(), kPrivateDirMode) != 0) return fail(file_error(errno, path));
  return {};
}

}  // namespace corvalen::fs
