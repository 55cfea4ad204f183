#pragma once
// The update task and the install_update command.
//
// The task checks once at start (the first-run check) and then every period
// (three hours). The first-run check installs a newer version at once and
// restarts when no recording runs; every other finding is announced to the
// page with the event "update" (payload: the new version). Each outcome goes
// to the log file:
//   "업데이트 준비 실패: {}"  "업데이트 확인 실패: {}"  "최신 판 {running}"
//   "새 판 {new} 발견"        "{new} 설치 완료, 다시 켬"  "설치 실패: {}"
//
// Installations never overlap: while one runs (download, verification,
// unpacking, swap, restart), a second caller waits for its outcome and returns
// that instead of installing again.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/error.h"
#include "core/events.h"
#include "core/runtime.h"
#include "platform/updater.h"
#include "update/updater.h"

namespace corvalen::update {

inline constexpr std::string_view kInstallAfterRecording = "녹음이 끝난 뒤 설치";

struct UpdateEnvironment {
  UpdateConfig config;
  runtime::Runtime& runtime;
  EventSink& events;
  // Whether a recording runs now (looked at under the recording slot's lock).
  std::function<bool()> recording_running;
  // The installed copy to replace; asked afresh for each installation.
  std::function<Result<platform::InstalledApp>()> locate_install = platform::InstalledApp::locate_running;
  // Starts `executable` in place of this process. Returns only on failure.
  std::function<Result<void>(const std::filesystem::path& executable)> restart;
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
  // after the previous one ended, for as long as the runtime runs.
  void start();

  // One check, logged; the task's body.
  void check_once(FirstRun first_run);

  // The command: "녹음이 끝난 뒤 설치" during a recording, the facility's error,
  // success with nothing done when there is no newer version; after a
  // successful installation the process restarts and this does not return.
  Result<void> install_update();

 private:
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
};

}  // namespace corvalen::update
