#pragma once
// Other applications' capture streams on the audio server: which appear and
// which end, as they happen (the server's events; nothing is polled). A call
// application capturing the microphone shows up here. The Linux backend is
// libpulse (capture_watch_pulse.cpp), which serves PulseAudio and PipeWire's
// PulseAudio server alike.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"

namespace corvalen::platform {

// One capture stream on the audio server.
struct CaptureStream {
  std::uint32_t id = 0;     // the server's index of the stream
  std::string application;  // its application name; may be empty
  bool monitor = false;     // it captures a monitor source (what is played), not a microphone
  bool ours = false;        // it belongs to this process, or to a copy of this application
};

// Called on the library's thread: `started` true for a stream that appeared
// (or was there when the watch started), false for one that ended (then only
// `id` is set). An end comes only for a stream whose start came.
using CaptureCallback = std::function<void(const CaptureStream& stream, bool started)>;
// Called once on the library's thread when the connection to the server is
// lost, after an end for every stream reported (they went with the
// connection). The watch stays dead: a new one is needed.
using LostCallback = std::function<void()>;

class CaptureWatch {
 public:
  // Destroying stops the notices: no callback runs after the destructor has
  // returned. Must not be destroyed from within the callback.
  virtual ~CaptureWatch() = default;
  // True once the connection to the audio server is lost.
  virtual bool broken() const = 0;
};

// Starts watching the server named by PULSE_SERVER (or the user's default).
// Fails with the library's text when the server cannot be reached.
Result<std::unique_ptr<CaptureWatch>> watch_pulse_captures(CaptureCallback on_change, LostCallback on_lost = {});

}  // namespace corvalen::platform
