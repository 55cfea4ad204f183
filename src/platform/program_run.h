#pragma once
// Running a program to read what it prints, bounded in time and size.

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

#include "core/error.h"

namespace corvalen::platform {

struct ProgramRun {
  enum class End { NotStarted, Exited, Signalled, TimedOut };
  End end = End::NotStarted;
  int status = 0;      // the exit status (Exited) or the signal (Signalled)
  std::string reason;  // why it did not start: the system's text (NotStarted)
  std::string output;  // what it printed (standard output and error), at most 4 KiB
};

// Runs `program args…` with this process's environment, a null input and no
// descriptor above 2, and waits until it ends or `timeout` has passed (it is
// then killed). Fails only when the pipe for its output cannot be made.
Result<ProgramRun> run_program(const std::filesystem::path& program, std::span<const std::string> args,
                               std::chrono::milliseconds timeout);

}  // namespace corvalen::platform
