#pragma once
// For tests: a PulseAudio server of the test's own, on a private socket, so
// that tests can load and unload devices and play sounds without disturbing
// tests that run in parallel. While it lives, PULSE_SERVER points the process
// (and thus our audio code) at it. Helpers run pactl and paplay against it
// and make sound files with sox and espeak-ng.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

extern char** environ;

namespace corvalen::record::testing {

// Runs a command line through the shell; its exit status.
inline int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child process started without the shell (so that its pid is its own).
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  }
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
  ~Child() { stop(); }

  // Waits for the child to end; its exit status (-1 when it did not start or was killed).
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    wait();
  }
  // Ends the child as a crash would.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }
  bool started() const { return pid_ > 0; }
  // Sends `signal` (SIGSTOP, SIGCONT) to the running child.
  void signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
  }

 private:
  pid_t pid_ = -1;
};

inline std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) out.emplace_back(*entry);
  return out;
}

// Sets an environment variable and puts the old value back at destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The layout of the test environment: null sink "spk" as the speakers, and a
// source "mic" remapped from the monitor of null sink "micsink".
inline const char* kStandardDevices =
    "load-module module-null-sink sink_name=spk\n"
    "load-module module-null-sink sink_name=micsink\n"
    "load-module module-remap-source master=micsink.monitor source_name=mic\n"
    "set-default-sink spk\n"
    "set-default-source mic\n";

class PulseServer {
 public:
  // Starts a server whose script is the private socket plus `devices`
  // (lines of pactl-style commands). Throws when it does not come up.
  explicit PulseServer(const std::string& devices) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-pulse.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    server_ = "unix:" + (dir_ / "native").string();
    {
      std::ofstream script(dir_ / "server.pa");
      script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (dir_ / "native").string() << "\n"
             << devices;
    }
    for (const auto& entry : current_environment()) {
      // No display and no session bus: servers running side by side would
      // otherwise compete for the bus name "org.PulseAudio1".
      if (entry.starts_with("DISPLAY=") || entry.starts_with("PULSE_SERVER=") ||
          entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("HOME=") ||
          entry.starts_with("DBUS_SESSION_BUS_ADDRESS="))
        continue;
      daemon_env_.push_back(entry);
    }
    daemon_env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    daemon_env_.push_back("HOME=" + dir_.string());
    launch();
    env_.emplace("PULSE_SERVER", server_);
  }
  ~PulseServer() {
    env_.reset();
    daemon_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Ends the server as a crash would (SIGKILL) and starts it again on the
  // same socket with the same devices, as a user's audio server restarting.
  void restart() {
    daemon_.kill();
    launch();
  }

  // Stops the server's process as a stall would (SIGSTOP), and lets it go on.
  void stall() const { daemon_.signal(SIGSTOP); }
  void resume() const { daemon_.signal(SIGCONT); }

  const std::string& server() const { return server_; }
  const std::filesystem::path& dir() const { return dir_; }

  // pactl against this server; `args` is shell text. Its exit status.
  int pactl(const std::string& args) const { return shell("pactl --server=" + server_ + " " + args); }

  // Plays a sound file into `sink` in the background; wait() on the result.
  Child play(const std::filesystem::path& file, const std::string& sink) const {
    return Child({"paplay", "--server=" + server_, "-d", sink, file.string()}, current_environment());
  }

  std::string log() const {
    std::ifstream in(dir_ / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void launch() {
    daemon_ = Child({"pulseaudio", "-n", "-F", (dir_ / "server.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
                     "--use-pid-file=no", "--log-target=file:" + (dir_ / "server.log").string()},
                    daemon_env_);
    if (!support::eventually([&] { return pactl("info >/dev/null 2>&1") == 0; }, std::chrono::seconds(10),
                             std::chrono::milliseconds(100)))
      throw std::runtime_error("pulseaudio did not start: " + log());
  }

  std::filesystem::path dir_;
  std::string server_;
  std::vector<std::string> daemon_env_;
  Child daemon_;
  std::optional<ScopedEnv> env_;
};

}  // namespace corvalen::record::testing
