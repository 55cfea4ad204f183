#pragma once
// Where the installed copy of the app lives and how a new copy takes its
// place, for the updater.
//
// Linux layout (made by the release's install.sh, under $XDG_DATA_HOME or
// ~/.local/share):
//   org.velmarquint.corvalen/versions/{version}/corvalen   one folder per version
//   org.velmarquint.corvalen/current -> versions/{version}  the installed copy
// ~/.local/bin/corvalen and the desktop entry start current/corvalen, so the
// swap of the one symbolic link `current` (rename, atomic) switches every way
// of starting the app at once; until then the old copy is untouched.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvalen::update {

inline constexpr std::string_view kExecutableName = "corvalen";

// What versions/ holds of one version.
enum class Placed {
  None,     // nothing: it must be downloaded
  Ready,    // unpacked, checked and flushed earlier, not yet current
  Current,  // what `current` points to
  Failed,   // placed once, then it did not start and was taken back
};

class InstalledApp {
 public:
  // The installed copy that `executable` (the running binary's real path)
  // belongs to. Fails with "설치본에서 실행 중이 아님: {executable}" when it is not
  // {root}/versions/{version}/corvalen with {root}/current a symbolic link.
  static Result<InstalledApp> locate(const std::filesystem::path& executable);
  // The same for the running process (/proc/self/exe).
  static Result<InstalledApp> locate_running();

  const std::filesystem::path& root() const { return root_; }
  // The running copy's executable.
  std::filesystem::path running_executable() const { return running_ / kExecutableName; }
  // The folder of the copy that `current` points to now.
  Result<std::filesystem::path> current_folder() const;
  // versions/{version}/corvalen, whether or not it exists.
  std::filesystem::path executable_of(std::string_view version) const;

  Placed placed(std::string_view version) const;

  // A new empty folder beside the installed copies, to unpack into.
  Result<std::filesystem::path> make_staging_folder() const;
  // Removes a staging folder and everything in it; failures are ignored.
  void discard(const std::filesystem::path& staging) const;

  // Flushes the unpacked tree to disk and moves it to versions/{version}
  // (flushed too). Fails with "새 판에 실행 파일이 없음" when the copy has no
  // executable `corvalen`, or when versions/{version} exists.
  Result<void> place(const std::filesystem::path& unpacked, std::string_view version) const;

  // Points `current` at versions/{version} in one rename; fails with
  // "이미 설치된 판: {version}" when it points there already. Copies other than
  // the new one and the running one (the previous, kept until the new one
  // has run) are removed first. On any failure `current` is unchanged.
  Result<void> swap_in(std::string_view version) const;

  // After versions/{failed} did not start: `current` back to
  // versions/{previous}, and the failed copy kept aside (Placed::Failed), so
  // that it is neither downloaded nor tried again.
  Result<void> take_back(std::string_view failed, std::string_view previous) const;

 private:
  InstalledApp(std::filesystem::path root, std::filesystem::path running)
      : root_(std::move(root)), running_(std::move(running)) {}

  Result<void> point_current_at(std::string_view version) const;

  std::filesystem::path root_;
  std::filesystem::path running_;  // folder of the running copy
};

// Whether `executable` (a real path) belongs to the system's package manager:
// a copy below /usr, as a distribution package installs it. Such a copy is
// updated by the system's packages and never replaces itself.
bool is_system_copy(const std::filesystem::path& executable);
// The running process's executable (/proc/self/exe) when it is a system copy.
std::optional<std::filesystem::path> running_system_copy();

// The program a login should start for the executable `running` (a real
// path): the installation's `current` link when `running` is an installed
// copy (so that updates do not leave the autostart entry behind), else
// `running`.
std::filesystem::path autostart_executable_for(const std::filesystem::path& running);
// The same for this process (/proc/self/exe); "corvalen" when it is unknown.
std::filesystem::path autostart_executable();

// Runs `executable --version` (a regular file, not a link) with nothing but the environment and a null
// input, and returns its first output line. Fails when it cannot run, ends
// with another status, or takes longer than `timeout` (it is then killed):
// "새 판이 실행되지 않음: {reason}".
Result<std::string> query_version(const std::filesystem::path& executable, std::chrono::milliseconds timeout);

}  // namespace corvalen::update
