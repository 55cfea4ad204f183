#pragma once
// The one connection to the audio server that the libpulse files of this
// folder share (audio host, device watch, capture watch): a threaded main
// loop with one connected context, its lock, and the error translator.
// Internal to src/platform.

#include <pulse/pulseaudio.h>

#include <memory>

#include "core/error.h"

namespace corvalen::platform::pulse {

// The one translator of libpulse error codes: the library's own English text.
Error pulse_error(int code);

// Our application name on the server; a stream with it is our own.
inline constexpr const char* kClientName = "Corvalen";

// One threaded main loop with one connected context. Shared by a device and
// the streams opened on it; the last holder disconnects. Never destroyed on
// the main loop's own thread (our streams and devices live on other threads).
class Connection {
 public:
  // Connects to the server named by PULSE_SERVER (or the user's default).
  static Result<std::shared_ptr<Connection>> connect();
  ~Connection();

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  Error last_error() const { return pulse_error(pa_context_errno(context_)); }

  // Waits, with the loop locked, until `op` has finished. False when the
  // connection broke meanwhile (the operation was cancelled).
  bool wait_for(pa_operation* op);

 private:
  Connection() = default;
  Result<void> start();
  static void on_state(pa_context*, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// The loop's lock, held for the scope.
class Lock {
 public:
  explicit Lock(const Connection& connection) : loop_(connection.loop()) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace corvalen::platform::pulse
