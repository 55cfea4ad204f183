#pragma once
// The process plumbing of a watched restart: a watcher started from the
// running program, a pipe on which the new program says it came up, the exec
// that hands that pipe on, and what the watcher does when no word comes.
// When to restart, into what, and the fallback are the caller's
// (update/restart.h).
//
// The pipe reaches the new program as CORVALEN_RESTART_WATCH="{fd}:{watcher pid}".

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvalen::platform {

// A started watcher: what the exec hands to the new program.
struct Watchdog {
  int ready_fd = -1;  // the pipe's write end
  int pid = -1;
};

// Starts the running executable again as `{self} {flag} {read fd} {this pid}
// {args…}`, holding only the pipe's read end of what this process had open,
// and returns once its exec is done. Any thread. On failure nothing is left behind.
Result<Watchdog> start_watchdog(std::string_view flag, const std::vector<std::string>& args);

// Gives up the session bus name `name` (the single-instance name) and waits
// until the bus has done so, so that the new copy can take it at once.
// Nothing without a session bus.
void release_bus_name(const std::string& name);

// Replaces the process with `executable args…`, handing it the watcher's pipe.
// Main thread, after the web view's processes have ended: every other
// descriptor above 2 is closed at the exec, and the new program leads a
// process group of its own. Never returns: when the exec fails, the error is
// printed and the process ends (and its watcher sees it end).
[[noreturn]] void exec_watched(const std::filesystem::path& executable, const std::vector<std::string>& args,
                               const Watchdog& watchdog);

// The restarted program, first thing at start: takes the watcher's pipe out
// of the environment, so that no child process inherits it.
void take_restart_watch();

// The restarted program has come up: tells its watcher so (once) and reaps it.
// Does nothing in a program that was not restarted watched.
void report_started();

// The watcher's side.
enum class StartSign {
  CameUp,  // the byte arrived
  Ended,   // the pipe closed without it
  Silent,  // nothing within the deadline
};
// Waits for the new program's word on `fd` (closed after) for `deadline`.
StartSign wait_for_start(int fd, std::chrono::milliseconds deadline);

// Prints to standard error why the program `app` did not come up: the limits
// it ran under and this user's threads and processes (a task limit reached
// shows there).
void print_start_failure(pid_t app, const std::string& reason);

// Ends `app` (our parent, if it still runs) and its whole process group but
// this process: SIGTERM first, SIGKILL for what stays.
void end_process_group(pid_t app);

// Replaces the process with `executable args…`; returns only when that fails,
// after printing why.
void exec_program(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace corvalen::platform
