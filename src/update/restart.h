#pragma once
// Restarting into a newly installed copy, watched: a restart that does not
// come up falls back to the copy that made it.
//
// Before the exec, the running (previous) copy starts itself a second time
// as a small watchdog (`corvalen --update-watchdog …`), which holds no state
// of the app and keeps only the read end of a pipe. The new copy receives the
// write end (platform/restart.h) and writes one byte once its page has
// loaded. When it ends first or says nothing in time, the watchdog prints the
// limits, thread count and process tree, ends what is left of it (its whole
// process group: the new copy leads one of its own from the exec), points
// `current` back at the previous copy, sets the failed copy aside (never
// tried again), logs the failure and starts the previous copy in its place.

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/restart.h"

namespace corvalen::update {

inline constexpr std::string_view kWatchdogFlag = "--update-watchdog";

// How long a restarted copy has to show its page before the watchdog gives up on it.
inline constexpr std::chrono::seconds kRestartDeadline{180};

struct WatchedRestart {
  std::filesystem::path root;  // the installed layout (InstalledApp::root)
  std::string new_version;
  std::string previous_version;   // the running copy, which watches
  std::vector<std::string> args;  // this start's arguments after the program name
  std::chrono::seconds deadline = kRestartDeadline;
};

// Starts the watchdog (the running executable with kWatchdogFlag) and
// returns once it runs. Any thread. On failure nothing is left behind.
Result<platform::Watchdog> start_watchdog(const WatchedRestart& restart);

// Replaces the process with the new copy, handing it the watchdog's pipe.
// Main thread, after the web view's processes have ended. Never returns: when
// the exec fails, the error is printed and the process ends, and the watchdog
// falls back to the previous copy.
[[noreturn]] void exec_watched(const WatchedRestart& restart, const platform::Watchdog& watchdog);

// The watchdog's program; `args` are those after kWatchdogFlag. Returns the
// exit status when the new copy came up; otherwise becomes the previous copy
// (exec) and returns only if that fails.
int run_restart_watchdog(std::span<char* const> args, const std::function<void(std::string_view)>& log);

}  // namespace corvalen::update
