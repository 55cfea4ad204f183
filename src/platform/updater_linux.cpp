#include "platform/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace corvalen::platform {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kVersions = "versions";
constexpr const char* kCurrent = "current";

Error fs_error(const std::error_code& code) { return Error(code.message()); }

// Makes a rename in `folder` durable; a failure only weakens durability.
void sync_folder(const stdfs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool is_executable_file(const stdfs::path& path) {
  std::error_code code;
  return stdfs::is_regular_file(path, code) && ::access(path.c_str(), X_OK) == 0;
}

// The new program starts clean: connections of this one (display, buses, the
// web engine's sockets, downloads) must not live on in it, or their peers
// never see them close.
void close_on_exec_all() {
  std::error_code code;
  for (const auto& entry : stdfs::directory_iterator("/proc/self/fd", code)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    if (fd <= 2) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

Result<InstalledApp> InstalledApp::locate(const stdfs::path& executable) {
  const stdfs::path folder = executable.parent_path();
  const stdfs::path root = folder.parent_path().parent_path();
  std::error_code code;
  if (executable.filename() != kExecutableName || folder.parent_path().filename() != kVersions ||
      !stdfs::is_symlink(root / kCurrent, code))
    return fail("설치본에서 실행 중이 아님: " + executable.string());
  return InstalledApp(root, folder);
}

Result<InstalledApp> InstalledApp::locate_running() {
  std::error_code code;
  const stdfs::path executable = stdfs::read_symlink("/proc/self/exe", code);
  if (code) return fail(fs_error(code).context("/proc/self/exe"));
  return locate(executable);
}

Result<stdfs::path> InstalledApp::current_folder() const {
  std::error_code code;
  const stdfs::path folder = stdfs::canonical(root_ / kCurrent, code);
  if (code) return fail(fs_error(code).context((root_ / kCurrent).string()));
  return folder;
}

Result<stdfs::path> InstalledApp::make_staging_folder() const {
  std::string pattern = (root_ / kVersions / ".staging-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(errno_error(errno).context(pattern));
  return stdfs::path(pattern);
}

void InstalledApp::discard(const stdfs::path& staging) const {
  std::error_code ignored;
  stdfs::remove_all(staging, ignored);
}

Result<stdfs::path> InstalledApp::swap_in(const stdfs::path& unpacked, std::string_view version) const {
  if (!is_executable_file(unpacked / kExecutableName)) return fail("새 판에 실행 파일이 없음");
  const stdfs::path versions = root_ / kVersions;
  const stdfs::path target = versions / version;
  const stdfs::path current = TRY(current_folder());

  std::error_code code;
  if (stdfs::equivalent(target, current, code)) return fail("이미 설치된 판: " + std::string(version));
  // A folder left by an earlier attempt that never became current.
  stdfs::remove_all(target, code);
  if (code) return fail(fs_error(code).context(target.string()));
  stdfs::rename(unpacked, target, code);
  if (code) return fail(fs_error(code).context(target.string()));

  const stdfs::path link = root_ / ".current.new";
  stdfs::remove(link, code);
  stdfs::create_symlink(stdfs::path(kVersions) / version, link, code);
  if (code) return fail(fs_error(code).context(link.string()));
  stdfs::rename(link, root_ / kCurrent, code);
  if (code) {
    stdfs::remove(link, code);
    return fail(fs_error(code).context((root_ / kCurrent).string()));
  }
  sync_folder(root_);

  // Older copies go; the running one stays until this process has left it.
  for (const auto& entry : stdfs::directory_iterator(versions, code)) {
    std::error_code ignored;
    if (stdfs::equivalent(entry.path(), target, ignored) || stdfs::equivalent(entry.path(), running_, ignored))
      continue;
    stdfs::remove_all(entry.path(), ignored);
  }
  return target / kExecutableName;
}

Result<void> exec_replace(const stdfs::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> strings;
  strings.push_back(executable.string());
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  close_on_exec_all();
  ::execv(executable.c_str(), argv.data());
  return fail(errno_error(errno).context(executable.string()));
}

}  // namespace corvalen::platform
