/*
 * Manages installed copies under one root, as versions/{version} folders plus a `current` symbolic
 * link naming the active one. locate derives the root from an executable's path. A new copy is
 * unpacked into a staging folder in versions, moved to its version name by place, and made active
 * by swap_in, which removes other copies before point_current_at replaces `current` in one rename.
 * take_back points `current` at an earlier copy and renames the rejected folder with a .failed-
 * prefix, which placed then reports. query_version runs a copy with --version under time and size
 * limits.
 */
#include "platform/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>
#include <system_error>

namespace corvalen::platform {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kVersions = "versions";
constexpr const char* kCurrent = "current";

Error fs_error(const std::error_code& code) { return Error(code.message()); }

// A link is not followed: the program run must be the copy's own file.
bool is_executable_file(const stdfs::path& path) {
  std::error_code code;
  // symlink_status does not follow links, so a link to a program counts as not executable; an
  // unreadable path gives false, not an error.
  return stdfs::is_regular_file(stdfs::symlink_status(path, code)) && ::access(path.c_str(), X_OK) == 0;
}

Result<void> sync_path(const stdfs::path& path, int flags) {
  // O_NOFOLLOW makes opening a symbolic link fail rather than sync the link's target.
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno_error(errno).context(path.string()));
  const int synced = ::fsync(fd);
  // errno is saved before close, which may change it.
  const int saved = errno;
  ::close(fd);
  if (synced != 0) return fail(errno_error(saved).context(path.string()));
  return {};
}

// Every file and folder below `folder` and the folder itself reach the disk,
// so that a crash after the swap cannot leave `current` at a partial copy.
Result<void> sync_tree(const stdfs::path& folder) {
  std::error_code code;
  for (stdfs::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    // Symbolic links are neither synced nor descended into; their entries reach disk with their
    // folder's sync.
    const auto type = it->symlink_status(code).type();
    if (type == stdfs::file_type::regular) TRY_VOID(sync_path(it->path(), 0));
    if (type == stdfs::file_type::directory) TRY_VOID(sync_path(it->path(), O_DIRECTORY));
  }
  if (code) return fail(fs_error(code).context(folder.string()));
  // The folder itself is synced last, so its entries for everything synced above reach disk too.
  return sync_path(folder, O_DIRECTORY);
}

// Version "1.2" is marked by renaming its folder to ".failed-1.2".
std::string failed_name(std::string_view version) { return ".failed-" + std::string(version); }

}  // namespace

Result<InstalledApp> InstalledApp::locate(const stdfs::path& executable) {
  const stdfs::path folder = executable.parent_path();
  // For /r/versions/1.2/corvalen, folder is /r/versions/1.2 and root is /r.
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
  // canonical resolves every link on the way, so the answer is the real folder; a dangling
  // `current` is an error.
  const stdfs::path folder = stdfs::canonical(root_ / kCurrent, code);
  if (code) return fail(fs_error(code).context((root_ / kCurrent).string()));
  return folder;
}

stdfs::path InstalledApp::executable_of(std::string_view version) const {
  return root_ / kVersions / version / kExecutableName;
}

Placed InstalledApp::placed(std::string_view version) const {
  std::error_code code;
  // The failure mark is checked first, so a rejected version reports Failed whatever else is
  // there.
  if (stdfs::exists(root_ / kVersions / failed_name(version), code)) return Placed::Failed;
  if (!is_executable_file(executable_of(version))) return Placed::None;
  const auto current = current_folder();
  // When `current` cannot be resolved, no version is Current.
  if (current && stdfs::equivalent(*current, root_ / kVersions / version, code)) return Placed::Current;
  return Placed::Ready;
}

Result<stdfs::path> InstalledApp::make_staging_folder() const {
  // Staging inside versions keeps the later rename on one file system; mkdtemp fills in the X's
  // and creates the folder with owner-only access.
  std::string pattern = (root_ / kVersions / ".staging-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(errno_error(errno).context(pattern));
  return stdfs::path(pattern);
}

void InstalledApp::discard(const stdfs::path& staging) const {
  std::error_code ignored;
  stdfs::remove_all(staging, ignored);
}

Result<void> InstalledApp::place(const stdfs::path& unpacked, std::string_view version) const {
  if (!is_executable_file(unpacked / kExecutableName)) return fail("새 판에 실행 파일이 없음");
  const stdfs::path versions = root_ / kVersions;
  const stdfs::path target = versions / version;
  // The copy is flushed before it takes its version name, so that name never shows data not yet on
  // disk.
  TRY_VOID(sync_tree(unpacked));
  std::error_code code;
  // A folder left by an earlier attempt without a program in it.
  if (placed(version) == Placed::None) stdfs::remove_all(target, code);
  if (code) return fail(fs_error(code).context(target.string()));
  // RENAME_NOREPLACE fails rather than overwrite an existing version folder.
  if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    return fail(errno_error(errno).context(target.string()));
  return sync_path(versions, O_DIRECTORY);
}

Result<void> InstalledApp::point_current_at(std::string_view version) const {
  std::error_code code;
  const stdfs::path link = root_ / ".current.new";
  // A temporary link left by an earlier attempt is removed first, and any error from that removal
  // is dropped.
  stdfs::remove(link, code);
  // The link text is relative (versions/{version}), so it resolves from the root where the link
  // lives.
  stdfs::create_symlink(stdfs::path(kVersions) / version, link, code);
  if (code) return fail(fs_error(code).context(link.string()));
  // rename replaces `current` in one step, so any start sees either the old link or the new one.
  stdfs::rename(link, root_ / kCurrent, code);
  if (code) {
    stdfs::remove(link, code);
    return fail(fs_error(code).context((root_ / kCurrent).string()));
  }
  return sync_path(root_, O_DIRECTORY);
}

Result<void> InstalledApp::swap_in(std::string_view version) const {
  const stdfs::path versions = root_ / kVersions;
  const stdfs::path target = versions / version;
  if (!is_executable_file(target / kExecutableName)) return fail("새 판에 실행 파일이 없음");
  const stdfs::path current = TRY(current_folder());
  std::error_code code;
  // Swapping to the copy that `current` already names is refused.
  if (stdfs::equivalent(target, current, code)) return fail("이미 설치된 판: " + std::string(version));

  // Older copies go; the running one stays as the one to come back to. A
  // copy left because the folder cannot be listed is only space: it goes at
  // the next installation. The listing never throws.
  for (stdfs::directory_iterator it(versions, code), end; !code && it != end; it.increment(code)) {
    const stdfs::directory_entry& entry = *it;
    std::error_code ignored;
    // Everything else in versions is removed, staging and .failed- folders included. For example,
    // with 1.0, 1.1 and 1.2, and with current and running both at 1.1, swap_in("1.2") removes only
    // 1.0. An entry whose comparison errors counts as different, and removal failures are ignored.
    if (stdfs::equivalent(entry.path(), target, ignored) || stdfs::equivalent(entry.path(), running_, ignored) ||
        stdfs::equivalent(entry.path(), current, ignored))
      continue;
    stdfs::remove_all(entry.path(), ignored);
  }
  // `current` changes only after the cleanup.
  return point_current_at(version);
}

Result<void> InstalledApp::take_back(std::string_view failed, std::string_view previous) const {
  if (!is_executable_file(executable_of(previous))) return fail("이전 판이 없음: " + std::string(previous));
  // `current` goes back first, so if the rename below fails, the switch back stays in place.
  TRY_VOID(point_current_at(previous));
  const stdfs::path versions = root_ / kVersions;
  std::error_code code;
  stdfs::rename(versions / failed, versions / failed_name(failed), code);
  if (code) return fail(fs_error(code).context((versions / failed).string()));
  return sync_path(versions, O_DIRECTORY);
}

bool is_system_copy(const stdfs::path& executable) {
  const auto first = executable.begin();
  // For /usr/bin/corvalen the components are "/", "usr", "bin" and "corvalen": there are four, and
  // the second is usr. Plain "/usr" has only two.
  return executable.is_absolute() && std::distance(first, executable.end()) > 2 && *std::next(first) == "usr";
}

std::optional<stdfs::path> running_system_copy() {
  std::error_code code;
  const stdfs::path executable = stdfs::read_symlink("/proc/self/exe", code);
  if (code || !is_system_copy(executable)) return std::nullopt;
  return executable;
}

Result<std::string> query_version(const stdfs::path& executable, std::chrono::milliseconds timeout) {
  const auto failed = [](std::string reason) -> Result<std::string> {
    return fail("새 판이 실행되지 않음: " + reason);
  };
  // Only the copy's own program answers for it, never what a link leads to.
  struct stat program_info {};
  // lstat does not follow a link, so a link fails the regular-file test below.
  if (::lstat(executable.c_str(), &program_info) != 0) return failed(errno_error(errno).message());
  if (!S_ISREG(program_info.st_mode)) return failed("일반 파일이 아님");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(errno_error(errno).context("pipe"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // The child gets /dev/null as input and the pipe as both output and error; it inherits no other
  // descriptor from 3 up.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string program = executable.string();
  std::string flag = "--version";
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn uses the path as given, with no PATH search, and it reports failure in its return
  // value rather than in errno.
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return failed(errno_error(spawned).message());
  }

  // Its output until it closes it (at its end), bounded in size and time.
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  // About 4096 bytes are kept at most; a single read may add up to 512 more before this check.
  while (output.size() < 4096) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd ready{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
    // A poll that times out or is interrupted loops back, and the deadline check then ends the
    // wait.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // Only a child that missed the deadline is killed, and the child is reaped either way.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // With no newline, find gives npos and the whole output counts as the first line.
  const std::string first_line = output.substr(0, output.find('\n'));
  // The limit is shown in whole seconds, so 1500 ms shows as 1.
  if (timed_out) return failed(fmt::format("{}초 안에 답하지 않음", timeout.count() / 1000));
  if (WIFSIGNALED(status)) return failed(fmt::format("신호 {}", WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0)
    return failed(fmt::format("끝 상태 {}{}", WEXITSTATUS(status), first_line.empty() ? "" : ": " + first_line));
  return first_line;
}

}  // namespace corvalen::platform
