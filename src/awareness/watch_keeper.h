#pragma once
// Keeps the capture watch alive across the audio server's absences: a server
// that was not there at the start, or one that went away (a crash, a PipeWire
// restart, a logout of the sound session), is tried again after 1 s, then 2,
// 4 … up to a minute between tries, until a watch starts; a watch that is
// lost is replaced the same way. The watch reports the ends of its streams
// before it is lost, so the listener never holds streams of a dead server.
//
// Tries run on the runtime's workers (never on the library's thread, which
// cannot destroy its own watch). All members may be called from any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/error.h"
#include "core/runtime.h"
#include "platform/capture_watch.h"

namespace corvalen::awareness {

// Starts a watch (platform::watch_pulse_captures in the app).
using StartWatch =
    std::function<Result<std::unique_ptr<platform::CaptureWatch>>(platform::CaptureCallback, platform::LostCallback)>;

struct KeeperTimings {
  std::chrono::milliseconds first_retry{std::chrono::seconds(1)};
  std::chrono::milliseconds longest_retry{std::chrono::minutes(1)};
};

class WatchKeeper {
 public:
  // Tries to start a watch at once (before returning); `log` hears each
  // outage once, with the reason, and each recovery.
  WatchKeeper(runtime::Runtime& runtime, StartWatch start, platform::CaptureCallback on_change,
              std::function<void(const std::string&)> log, KeeperTimings timings = {});
  // No callback runs after the destructor has returned; a try still queued
  // does nothing.
  ~WatchKeeper();

  WatchKeeper(const WatchKeeper&) = delete;
  WatchKeeper& operator=(const WatchKeeper&) = delete;

  // True while a watch is running.
  bool watching() const;

 private:
  struct State;
  static void attempt(const std::shared_ptr<State>& state);
  static void retry_after(const std::shared_ptr<State>& state, std::chrono::milliseconds delay);

  std::shared_ptr<State> state_;
};

}  // namespace corvalen::awareness
