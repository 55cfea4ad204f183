#include "platform/restart.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/processes.h"
#include "platform/program_files.h"

namespace corvalen::platform {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kWatchVariable = "CORVALEN_RESTART_WATCH";

// The handed-over pipe of a restarted copy, until report_started().
int g_ready_fd = -1;
pid_t g_watchdog_pid = -1;

// Marks every descriptor from `first` on close-on-exec; close_range where the
// kernel has it, else one by one from /proc/self/fd.
void close_on_exec_from(unsigned first) {
  if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Without /proc, or should its listing fail part way, the descriptors not
  // reached stay open across the exec; the listing never throws.
  std::error_code code;
  for (stdfs::directory_iterator it("/proc/self/fd", code), end; !code && it != end; it.increment(code)) {
    const stdfs::directory_entry& entry = *it;
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd < static_cast<int>(first)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

std::string read_small_file(const stdfs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends `signal` to every process of the group `group` but this one;
// answers how many there were.
int signal_group_but_self(pid_t group, int signal) {
  int signalled = 0;
  for (const ProcessInfo& process : list_processes()) {
    if (process.group != group || process.pid == ::getpid() || process.state == 'Z') continue;
    ::kill(process.pid, signal);
    ++signalled;
  }
  return signalled;
}

}  // namespace

void print_start_failure(pid_t app, const std::string& reason) {
  std::string report = fmt::format("Corvalen: the restarted copy did not come up ({})\n", reason);
  std::string limits = read_small_file(fmt::format("/proc/{}/limits", app));
  if (limits.empty()) limits = read_small_file("/proc/self/limits");
  report += "limits:\n" + limits;
  std::string processes;
  long threads = 0;
  for (const ProcessInfo& process : list_processes()) {
    if (process.uid != ::getuid()) continue;
    threads += process.threads;
    processes +=
        fmt::format("  {} {} {} {} {}\n", process.pid, process.parent, process.state, process.threads, process.name);
  }
  report += fmt::format("threads of this user: {}\nprocesses of this user (pid ppid state threads name):\n{}", threads,
                        processes);
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
}

// Ends the copy that did not come up (our parent, if it still runs) and
// whatever it started: exec_watched made it the leader of its own process
// group, which its helpers inherit even once the copy itself is gone. This
// watchdog may belong to that group too (when the copy led one already) and
// stays.
void end_process_group(pid_t app) {
  const pid_t group = app;
  if (::getppid() == app) {
    ::kill(app, SIGTERM);
    signal_group_but_self(group, SIGTERM);
    for (int i = 0; i < 100 && ::getppid() == app; ++i) ::usleep(100'000);
  }
  for (int round = 0; round < 100 && (signal_group_but_self(group, SIGKILL) > 0 || ::getppid() == app); ++round) {
    if (::getppid() == app) ::kill(app, SIGKILL);
    ::usleep(100'000);
  }
}

Result<Watchdog> start_watchdog(std::string_view flag, const std::vector<std::string>& args) {
  const std::filesystem::path self = TRY(running_executable());
  int ready[2];
  int started[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return fail(errno_error(errno).context("pipe"));
  if (::pipe2(started, O_CLOEXEC) != 0) {
    const int saved = errno;
    ::close(ready[0]);
    ::close(ready[1]);
    return fail(errno_error(saved).context("pipe"));
  }

  // Everything the child needs is made before the fork: after it, in a
  // process with other threads, only async-signal-safe calls are allowed.
  std::vector<std::string> strings = {self.string(), std::string(flag), std::to_string(ready[0]),
                                      std::to_string(::getpid())};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(strings);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::fcntl(ready[0], F_SETFD, 0);
    ::execv(argv[0], argv.data());
    const int saved = errno;
    (void)!::write(started[1], &saved, sizeof saved);
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::close(ready[0]);
  ::close(started[1]);
  if (pid < 0) {
    ::close(ready[1]);
    ::close(started[0]);
    return fail(errno_error(fork_errno).context("fork"));
  }
  // The pipe closes at the child's exec; an errno arrives when it failed.
  // Until then the child held copies of every descriptor (an instance lock
  // among them), so the new copy must not start before.
  int exec_errno = 0;
  ssize_t n = 0;
  while ((n = ::read(started[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  ::close(started[0]);
  if (n > 0) {
    ::close(ready[1]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(errno_error(exec_errno).context(self.string()));
  }
  return Watchdog{.ready_fd = ready[1], .pid = pid};
}

void release_bus_name(const std::string& name) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;  // no autolaunch of a bus here
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

void exec_watched(const std::filesystem::path& executable, const std::vector<std::string>& args,
                  const Watchdog& watchdog) {
  std::vector<std::string> strings = {executable.string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(strings);
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable)
    if (!std::string_view(*variable).starts_with(std::string(kWatchVariable) + "="))
      environment.emplace_back(*variable);
  environment.push_back(fmt::format("{}={}:{}", kWatchVariable, watchdog.ready_fd, watchdog.pid));
  std::vector<char*> envp = pointers(environment);

  std::fflush(nullptr);
  // The new program starts clean: connections of this one (display, buses,
  // downloads) must not live on in it, or their peers never see them close.
  // Marked here, on the thread that execs, as late as possible.
  close_on_exec_from(3);
  (void)::fcntl(watchdog.ready_fd, F_SETFD, 0);
  // A group of its own (a no-op when it leads one already), so that the
  // watchdog can end whatever a copy that does not come up has started.
  (void)::setpgid(0, 0);
  ::execve(argv[0], argv.data(), envp.data());
  const int exec_errno = errno;
  std::fputs(fmt::format("Corvalen: cannot start {}: {}\n", argv[0], errno_text(exec_errno)).c_str(), stderr);
  std::fflush(stderr);
  // Without a byte from us the watchdog falls back to the previous copy.
  std::_Exit(EXIT_FAILURE);
}

void take_restart_watch() {
  const char* value = std::getenv(kWatchVariable);
  if (value == nullptr) return;
  int fd = -1;
  int pid = -1;
  if (std::sscanf(value, "%d:%d", &fd, &pid) == 2 && fd > 2 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) {
    g_ready_fd = fd;
    g_watchdog_pid = pid;
  }
  ::unsetenv(kWatchVariable);
}

void report_started() {
  if (g_ready_fd < 0) return;
  const char byte = 1;
  (void)!::write(g_ready_fd, &byte, 1);
  ::close(g_ready_fd);
  g_ready_fd = -1;
  while (::waitpid(g_watchdog_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

StartSign wait_for_start(int fd, std::chrono::milliseconds deadline) {
  char byte = 0;
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  int polled = 0;
  while ((polled = ::poll(&ready, 1, static_cast<int>(deadline.count()))) < 0 && errno == EINTR) {
  }
  const bool came_up = polled == 1 && ::read(fd, &byte, 1) == 1;
  ::close(fd);
  if (came_up) return StartSign::CameUp;
  return polled == 0 ? StartSign::Silent : StartSign::Ended;
}

void exec_program(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> strings = {executable.string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(strings);
  std::fflush(nullptr);
  ::execv(argv[0], argv.data());
  const int exec_errno = errno;
  std::fputs(fmt::format("Corvalen: cannot start {}: {}\n", argv[0], errno_text(exec_errno)).c_str(), stderr);
}

}  // namespace corvalen::platform
