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

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvalen::platform {

inline constexpr std::string_view kExecutableName = "corvalen";

class InstalledApp {
 public:
  // The installed copy that `executable` (the running binary's real path)
  // belongs to. Fails with "설치본에서 실행 중이 아님: {executable}" when it is not
  // {root}/versions/{version}/corvalen with {root}/current a symbolic link.
  static Result<InstalledApp> locate(const std::filesystem::path& executable);
  // The same for the running process (/proc/self/exe).
  static Result<InstalledApp> locate_running();

  const std::filesystem::path& root() const { return root_; }
  // The folder of the copy that `current` points to now.
  Result<std::filesystem::path> current_folder() const;

  // A new empty folder beside the installed copies, to unpack into.
  Result<std::filesystem::path> make_staging_folder() const;
  // Removes a staging folder and everything in it; failures are ignored.
  void discard(const std::filesystem::path& staging) const;

  // Moves the unpacked copy to versions/{version}, then points `current` at it
  // in one rename. Fails with "새 판에 실행 파일이 없음" when the copy has no
  // executable `corvalen`; on any failure `current` is unchanged. Afterwards
  // copies other than the new one and the running one are removed. Returns the
  // new copy's executable.
  Result<std::filesystem::path> swap_in(const std::filesystem::path& unpacked, std::string_view version) const;

 private:
  InstalledApp(std::filesystem::path root, std::filesystem::path running) : root_(std::move(root)), running_(std::move(running)) {}

  std::filesystem::path root_;
  std::filesystem::path running_;  // folder of the running copy
};

// Replaces the process with `executable`, given `args` after its own name.
// Returns only on failure, with the system's text.
Result<void> exec_replace(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace corvalen::platform
