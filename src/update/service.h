#pragma once
// The update task and the install_update command.
//
// The task checks once at start (the first-run check) and then every period
// (three hours). The first-run check installs a newer version at once and
// restarts when no recording and no processing run; every other finding, and
// an installation put off by one, is announced to the page with the event
// "update" (payload: the new version) and kept as the pending update the
// page asks for when it loads. Each outcome goes to the log file:
//   "업데이트 준비 실패: {}"  "업데이트 확인 실패: {}"  "최신 판 {running}"
//   "새 판 {new} 발견"        "{new} 설치 완료, 다시 켬"  "설치 실패: {}"
//
// A system copy (installed by a distribution package, see
// is_system_copy) is updated by the system's package manager: it
// runs no check at all, logs "업데이트 확인 끔: 시스템 패키지 설치본 {path}" once
// at start, and install_update refuses with kSystemCopyUpdates.
//
// Installations never overlap: while one runs (download, verification,
// unpacking, swap, restart), a second caller waits for its outcome and returns
// that instead of installing again. A version refused once in this run is not
// downloaded again; its refusal is returned.
//
// The swap and the restart run inside `with_recording_slot`: with the
// recording slot locked, a recording or a processing run found there puts the
// installation off (the prepared copy waits in versions/, nothing is
// downloaded again) and the banner offers it; a start of a recording asked
// for meanwhile waits for that decision.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/events.h"
#include "core/runtime.h"
#include "update/installed_app.h"
#include "update/updater.h"

namespace corvalen::update {

inline constexpr std::string_view kInstallAfterRecording = "녹음이 끝난 뒤 설치";
inline constexpr std::string_view kInstallAfterProcessing = "정리가 끝난 뒤 설치";
// The code (Error::code) of those two answers: the install is put off, not refused.
inline constexpr std::string_view kPostponedCode = "postponed";
inline constexpr std::string_view kSystemCopyUpdates = "시스템 패키지 설치본은 패키지 관리자가 업데이트함";

struct UpdateEnvironment {
  UpdateConfig config;
  runtime::Runtime& runtime;
  EventSink& events;
  // Whether a recording runs now (looked at under the recording slot's lock).
  std::function<bool()> recording_running;
  // Whether a processing run of this process is going on.
  std::function<bool()> processing_running;
  // Runs `step` with the recording slot locked (in the app: on the main
  // thread, where recordings start), telling it whether a recording runs,
  // and returns its outcome.
  std::function<Result<void>(const std::function<Result<void>(bool recording)>& step)> with_recording_slot;
  // The installed copy to replace; asked afresh for each installation.
  std::function<Result<InstalledApp>()> locate_install = InstalledApp::locate_running;
  // Starts versions/{version} of `app` in place of this process, `current`
  // already pointing at it. Returns only on failure.
  std::function<Result<void>(const InstalledApp& app, const std::string& version)> restart;
  // The running executable when it is a system copy, else nothing.
  std::function<std::optional<std::filesystem::path>()> system_copy = running_system_copy;
  // Writes one line to the log file.
  std::function<void(std::string_view)> log;
  std::chrono::milliseconds period = std::chrono::hours(3);
};

enum class FirstRun { Yes, No };

class UpdateService {
 public:
  // Everything `environment` refers to outlives the service, and the service
  // outlives the runtime's tasks.
  explicit UpdateService(UpdateEnvironment environment);

  // Spawns the update task: a first-run check at once, then a check one period
  // after the previous one ended, for as long as the runtime runs. A system
  // copy only logs that its checks are off.
  void start();

  // One check, logged; the task's body.
  void check_once(FirstRun first_run);

  // The command: "녹음이 끝난 뒤 설치" during a recording, the facility's error,
  // success with nothing done when there is no newer version, "정리가 끝난 뒤
  // 설치" while a processing run goes on; after a successful installation the
  // process restarts and this does not return.
  Result<void> install_update();

  // The version last announced and not installed, if any (the command
  // pending_update, for a page that loads after the event).
  std::optional<std::string> pending_update() const;

 private:
  void announce(const std::string& version);
  void schedule_next();
  // Installs and restarts, one installation at a time. `installed` runs
  // between the swap and the restart.
  Result<void> install_and_restart(const Updater& updater, const Update& update,
                                   const std::function<void()>& installed);

  UpdateEnvironment env_;

  std::mutex install_mutex_;
  std::condition_variable install_done_;
  bool installing_ = false;
  std::uint64_t installs_finished_ = 0;
  Result<void> last_install_;
  std::map<std::string, Error, std::less<>> refused_;  // by version, this run

  mutable std::mutex pending_mutex_;
  std::optional<std::string> pending_;
};

}  // namespace corvalen::update
