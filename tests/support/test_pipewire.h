#pragma once
// For tests: a PipeWire server of the test's own with its session manager and
// its PulseAudio server, on private sockets and a private session bus (the
// session manager needs one), so that the audio code can be tried against
// PipeWire's PulseAudio server exactly as against PulseAudio (test_pulse.h).
// While it lives, PULSE_SERVER points the process at it. The devices are
// given as the same pactl-style lines and loaded through pactl.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/test_pulse.h"

namespace corvalen::record::testing {

class PipeWireServer {
 public:
  // Whether the three programs are installed.
  static bool available() {
    return shell(
               "command -v pipewire >/dev/null && command -v pipewire-pulse >/dev/null && "
               "command -v wireplumber >/dev/null") == 0;
  }

  explicit PipeWireServer(const std::string& devices) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-pipewire.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    server_ = "unix:" + (dir_ / "run" / "pulse" / "native").string();
    {
      // The three servers and their bus, ended together on SIGTERM.
      std::ofstream script(dir_ / "servers.sh");
      script << "bus=\"$XDG_RUNTIME_DIR/bus\"\n"
                "dbus-daemon --session --nofork --address=\"unix:path=$bus\" & d=$!\n"
                "export DBUS_SESSION_BUS_ADDRESS=\"unix:path=$bus\"\n"
                "i=0; while [ ! -S \"$bus\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                "pipewire & p=$!\n"
                "i=0; while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); "
                "done\n"
                "wireplumber & w=$!\n"
                "pipewire-pulse & q=$!\n"
                "trap 'kill $q $w $p $d 2>/dev/null; wait; exit 0' TERM INT\n"
                "wait\n";
    }
    std::vector<std::string> environment;
    for (const auto& entry : current_environment()) {
      if (entry.starts_with("DISPLAY=") || entry.starts_with("PULSE_SERVER=") ||
          entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("HOME=") ||
          entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("PIPEWIRE_"))
        continue;
      environment.push_back(entry);
    }
    environment.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    environment.push_back("HOME=" + dir_.string());
    daemons_ = Child(
        {"sh", "-c", "exec sh " + (dir_ / "servers.sh").string() + " >" + (dir_ / "server.log").string() + " 2>&1"},
        environment);
    if (!support::eventually([&] { return pactl("info >/dev/null 2>&1") == 0; }, std::chrono::seconds(30),
                             std::chrono::milliseconds(100)))
      fail("pipewire-pulse did not start");
    std::istringstream lines(devices);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && pactl(line + " >/dev/null") != 0) fail("pactl " + line);
    // The defaults are kept by the session manager, which may come up after
    // the PulseAudio server: they are set again until they hold.
    if (!defaults_hold(devices)) fail("the default devices were not taken");
    env_.emplace("PULSE_SERVER", server_);
  }
  ~PipeWireServer() {
    env_.reset();
    daemons_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  const std::string& server() const { return server_; }
  int pactl(const std::string& args) const {
    return shell("PULSE_SERVER=" + server_ + " pactl --server=" + server_ + " " + args);
  }
  Child play(const std::filesystem::path& file, const std::string& sink) const {
    return Child({"paplay", "--server=" + server_, "-d", sink, file.string()}, current_environment());
  }
  std::string log() const {
    std::ifstream in(dir_ / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  bool defaults_hold(const std::string& devices) const {
    std::vector<std::string> settings, checks;
    std::istringstream lines(devices);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("set-default-sink ")) checks.push_back("Default Sink: " + line.substr(17));
      if (line.starts_with("set-default-source ")) checks.push_back("Default Source: " + line.substr(19));
      if (line.starts_with("set-default-")) settings.push_back(line);
    }
    return support::eventually(
        [&] {
          bool all = true;
          for (const auto& check : checks)
            if (pactl("info 2>/dev/null | grep -qx '" + check + "'") != 0) all = false;
          if (!all)
            for (const auto& setting : settings) pactl(setting + " >/dev/null 2>&1");
          return all;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
  }

  [[noreturn]] void fail(const std::string& what) {
    const std::string text = what + ": " + log();
    daemons_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error(text);
  }

  std::filesystem::path dir_;
  std::string server_;
  Child daemons_;
  std::optional<ScopedEnv> env_;
};

}  // namespace corvalen::record::testing
