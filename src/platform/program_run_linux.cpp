/*
 * Spawns a program with standard output and error sent into one pipe and input from /dev/null. It
 * then reads that pipe until the pipe closes, 4096 bytes have arrived or the deadline passes. On
 * timeout it kills the program, and in every case it reaps it. A failed spawn comes back as a
 * NotStarted run, not as an error.
 */
#include "platform/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

namespace corvalen::platform {

Result<ProgramRun> run_program(const std::filesystem::path& program, std::span<const std::string> args,
                               std::chrono::milliseconds timeout) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(errno_error(errno).context("pipe"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // Closes every inherited descriptor from 3 up in the child, including both original pipe ends,
  // leaving only the copies on 1 and 2.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> strings = {program.string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, strings[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ProgramRun run;
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    run.reason = errno_error(spawned).message();
    return run;
  }

  // Its output until it closes it (at its end), bounded in size and time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  // The check comes before each read, so one last read of up to 512 bytes may pass the limit: 4000
  // plus 512 gives 4512.
  while (run.output.size() < 4096) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd ready{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
    // A poll timeout or interruption loops back to recompute the time left, which ends the loop
    // once it reaches zero.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file, meaning the child closed its output, or a read error ends the reading.
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // Only a timeout kills; after the size limit, waitpid waits for the child to end by itself.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A killed child is reported as TimedOut rather than Signalled, and its status stays 0.
  if (timed_out) {
    run.end = ProgramRun::End::TimedOut;
  } else if (WIFSIGNALED(status)) {
    run.end = ProgramRun::End::Signalled;
    run.status = WTERMSIG(status);
  } else {
    run.end = ProgramRun::End::Exited;
    run.status = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace corvalen::platform
