/*
 * Works out an installed copy's root and running folder from an executable path, then manages the
 * versions folder and the `current` link under that root. The order of calls is: a staging folder
 * to unpack into, `place` to move it into versions, `swap_in` to point `current` at it, and
 * `take_back` if the new copy then fails. `placed` reads each version's state from the folders
 * alone, so these steps can resume after a crash. The free functions detect a system copy under
 * /usr, choose the program for autostart, and ask a copy for its version by running it.
 */
#include "update/installed_app.h"

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <system_error>

#include "platform/program_files.h"
#include "platform/program_run.h"

namespace corvalen::update {

namespace stdfs = std::filesystem;

namespace {

// Names relative to root_; every path here is built from them.
constexpr const char* kVersions = "versions";
constexpr const char* kCurrent = "current";

Error fs_error(const std::error_code& code) { return Error(code.message()); }

// Version "0.2.0" gives ".failed-0.2.0", the name a taken-back copy is renamed to inside versions.
std::string failed_name(std::string_view version) { return ".failed-" + std::string(version); }

}  // namespace

Result<InstalledApp> InstalledApp::locate(const stdfs::path& executable) {
  const stdfs::path folder = executable.parent_path();
  // For {root}/versions/0.1.8/corvalen, `folder` is {root}/versions/0.1.8 and `root` is two levels
  // above it.
  const stdfs::path root = folder.parent_path().parent_path();
  std::error_code code;
  // is_symlink with an error code returns false on error, so an unreadable `current` also fails
  // here.
  if (executable.filename() != kExecutableName || folder.parent_path().filename() != kVersions ||
      !stdfs::is_symlink(root / kCurrent, code))
    return fail("설치본에서 실행 중이 아님: " + executable.string());
  return InstalledApp(root, folder);
}

Result<InstalledApp> InstalledApp::locate_running() { return locate(TRY(platform::running_executable())); }

Result<stdfs::path> InstalledApp::current_folder() const {
  std::error_code code;
  // Resolves the link to the real folder, so the `equivalent` checks elsewhere compare actual
  // folders; a dangling link gives an error.
  const stdfs::path folder = stdfs::canonical(root_ / kCurrent, code);
  if (code) return fail(fs_error(code).context((root_ / kCurrent).string()));
  return folder;
}

stdfs::path InstalledApp::executable_of(std::string_view version) const {
  return root_ / kVersions / version / kExecutableName;
}

Placed InstalledApp::placed(std::string_view version) const {
  std::error_code code;
  // The states are checked in order Failed, None, Current, Ready; if `current` cannot be resolved,
  // a present executable counts as Ready.
  if (stdfs::exists(root_ / kVersions / failed_name(version), code)) return Placed::Failed;
  if (!platform::is_executable_file(executable_of(version))) return Placed::None;
  const auto current = current_folder();
  if (current && stdfs::equivalent(*current, root_ / kVersions / version, code)) return Placed::Current;
  return Placed::Ready;
}

Result<stdfs::path> InstalledApp::make_staging_folder() const {
  return platform::make_temp_folder(root_ / kVersions, ".staging-");
}

void InstalledApp::discard(const stdfs::path& staging) const {
  std::error_code ignored;
  stdfs::remove_all(staging, ignored);
}

Result<void> InstalledApp::place(const stdfs::path& unpacked, std::string_view version) const {
  // The check comes before flushing and moving, so a copy with no program is never placed.
  if (!platform::is_executable_file(unpacked / kExecutableName)) return fail("새 판에 실행 파일이 없음");
  const stdfs::path versions = root_ / kVersions;
  const stdfs::path target = versions / version;
  // A crash after the swap must not leave `current` at a partial copy.
  TRY_VOID(platform::sync_tree(unpacked));
  std::error_code code;
  // A folder left by an earlier attempt without a program in it.
  if (placed(version) == Placed::None) stdfs::remove_all(target, code);
  if (code) return fail(fs_error(code).context(target.string()));
  TRY_VOID(platform::move_no_replace(unpacked, target));
  // Flushing versions makes the rename into it durable before `current` can point at the new copy.
  return platform::sync_folder(versions);
}

Result<void> InstalledApp::point_current_at(std::string_view version) const {
  // The link is written relative to root, as "versions/{version}".
  return platform::replace_symlink(root_ / kCurrent, stdfs::path(kVersions) / version, root_ / ".current.new");
}

Result<void> InstalledApp::swap_in(std::string_view version) const {
  const stdfs::path versions = root_ / kVersions;
  const stdfs::path target = versions / version;
  if (!platform::is_executable_file(target / kExecutableName)) return fail("새 판에 실행 파일이 없음");
  const stdfs::path current = TRY(current_folder());
  std::error_code code;
  // An error from `equivalent` counts as "not the same", so the swap goes on.
  if (stdfs::equivalent(target, current, code)) return fail("이미 설치된 판: " + std::string(version));

  // Older copies go; the running one stays as the one to come back to. A
  // copy left because the folder cannot be listed is only space: it goes at
  // the next installation. The listing never throws.
  for (stdfs::directory_iterator it(versions, code), end; !code && it != end; it.increment(code)) {
    const stdfs::directory_entry& entry = *it;
    std::error_code ignored;
    // Only the target, the running folder and the current folder survive. Staging folders and
    // ".failed-" markers are removed too, so a version that failed earlier reads as None again
    // afterwards.
    if (stdfs::equivalent(entry.path(), target, ignored) || stdfs::equivalent(entry.path(), running_, ignored) ||
        stdfs::equivalent(entry.path(), current, ignored))
      continue;
    stdfs::remove_all(entry.path(), ignored);
  }
  // The link moves last, and removal errors above are ignored, so `current` changes only here.
  return point_current_at(version);
}

Result<void> InstalledApp::take_back(std::string_view failed, std::string_view previous) const {
  // The previous copy is checked before the link is touched, so a missing copy leaves `current` as
  // it was.
  if (!platform::is_executable_file(executable_of(previous))) return fail("이전 판이 없음: " + std::string(previous));
  TRY_VOID(point_current_at(previous));
  const stdfs::path versions = root_ / kVersions;
  std::error_code code;
  // The failed folder is renamed only after `current` is back on `previous`, so the link never
  // points at a renamed folder.
  stdfs::rename(versions / failed, versions / failed_name(failed), code);
  if (code) return fail(fs_error(code).context((versions / failed).string()));
  return platform::sync_folder(versions);
}

bool is_system_copy(const stdfs::path& executable) {
  const auto first = executable.begin();
  // "/usr/bin/corvalen" iterates as "/", "usr", "bin", "corvalen": four parts, the second being
  // "usr". "/usr" alone has two parts and is rejected.
  return executable.is_absolute() && std::distance(first, executable.end()) > 2 && *std::next(first) == "usr";
}

std::optional<stdfs::path> running_system_copy() {
  auto executable = platform::running_executable();
  // An executable path that cannot be read counts as not a system copy.
  if (!executable || !is_system_copy(*executable)) return std::nullopt;
  return *executable;
}

stdfs::path autostart_executable_for(const stdfs::path& running) {
  // If `locate` fails, `running` is not an installed copy and is returned unchanged.
  if (auto installed = InstalledApp::locate(running)) return installed->root() / kCurrent / kExecutableName;
  return running;
}

stdfs::path autostart_executable() {
  const auto running = platform::running_executable();
  return running ? autostart_executable_for(*running) : stdfs::path(kExecutableName);
}

Result<std::string> query_version(const stdfs::path& executable, std::chrono::milliseconds timeout) {
  const auto failed = [](std::string reason) -> Result<std::string> {
    return fail("새 판이 실행되지 않음: " + reason);
  };
  // Only the copy's own program answers for it, never what a link leads to.
  std::error_code code;
  // symlink_status does not follow links, so a link fails the regular-file check below.
  const stdfs::file_status status = stdfs::symlink_status(executable, code);
  if (code) return failed(code.message());
  if (!stdfs::is_regular_file(status)) return failed("일반 파일이 아님");
  const std::string flag = "--version";
  const platform::ProgramRun run = TRY(platform::run_program(executable, std::span(&flag, 1), timeout));
  // With no newline, find gives npos and the whole output is taken.
  const std::string first_line = run.output.substr(0, run.output.find('\n'));
  switch (run.end) {
    case platform::ProgramRun::End::NotStarted: return failed(run.reason);
    case platform::ProgramRun::End::TimedOut:
      // Integer division: a 1500 ms timeout is reported as 1 second.
      return failed(fmt::format("{}초 안에 답하지 않음", timeout.count() / 1000));
    case platform::ProgramRun::End::Signalled: return failed(fmt::format("신호 {}", run.status));
    case platform::ProgramRun::End::Exited: break;
  }
  if (run.status != 0)
    return failed(fmt::format("끝 상태 {}{}", run.status, first_line.empty() ? "" : ": " + first_line));
  return first_line;
}

}  // namespace corvalen::update
