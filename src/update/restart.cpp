/*
 * Restarts into a newly installed version under a watchdog process and implements that watchdog.
 * start_watchdog hands the install root, both versions, the deadline and the app's arguments to a
 * second process, and exec_watched then replaces this process with the new executable. The
 * watchdog waits on the pipe for a start sign. When none comes or the app ends, it stops the app's
 * process group, takes the installation back to the previous version and execs that.
 */
#include "update/restart.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "update/installed_app.h"

namespace corvalen::update {

namespace stdfs = std::filesystem;

namespace {

stdfs::path executable_in(const stdfs::path& root, std::string_view version) {
  return root / "versions" / version / kExecutableName;
}

}  // namespace

Result<platform::Watchdog> start_watchdog(const WatchedRestart& restart) {
  // Its arguments after the pipe and our pid: {root} {new} {previous} {deadline s} -- {args…}
  std::vector<std::string> args = {restart.root.string(), restart.new_version, restart.previous_version,
                                   std::to_string(restart.deadline.count()), "--"};
  args.insert(args.end(), restart.args.begin(), restart.args.end());
  return platform::start_watchdog(kWatchdogFlag, args);
}

void exec_watched(const WatchedRestart& restart, const platform::Watchdog& watchdog) {
  platform::exec_watched(executable_in(restart.root, restart.new_version), restart.args, watchdog);
}

int run_restart_watchdog(std::span<char* const> args, const std::function<void(std::string_view)>& log) {
  // {fd} {app pid} {root} {new} {previous} {deadline s} -- {args…}
  if (args.size() < 7 || std::string_view(args[6]) != "--") {
    std::fputs("Corvalen: --update-watchdog: wrong arguments\n", stderr);
    return 2;
  }
  const int fd = std::atoi(args[0]);
  const pid_t app = std::atoi(args[1]);
  const stdfs::path root = args[2];
  const std::string new_version = args[3];
  const std::string previous = args[4];
  const std::chrono::seconds deadline{std::atoi(args[5])};

  const platform::StartSign sign = platform::wait_for_start(fd, deadline);
  if (sign == platform::StartSign::CameUp) return EXIT_SUCCESS;

  platform::print_start_failure(
      app, sign == platform::StartSign::Silent ? fmt::format("no sign of it in {} s", deadline.count()) : "it ended");
  platform::end_process_group(app);
  auto app_layout = InstalledApp::locate(executable_in(root, previous));
  Result<void> back = app_layout ? app_layout->take_back(new_version, previous) : fail(app_layout.error());
  if (!back) {
    log(fmt::format("설치 실패: {} 판이 켜지지 않음: {}", new_version, back.error().text()));
    return EXIT_FAILURE;
  }
  log(fmt::format("설치 실패: {} 판이 켜지지 않아 {} 판으로 돌아감", new_version, previous));

  // exec_program returns only when the exec fails, so reaching the next line means the previous
  // copy could not start.
  platform::exec_program(executable_in(root, previous), std::vector<std::string>(args.begin() + 7, args.end()));
  return EXIT_FAILURE;
}

}  // namespace corvalen::update
