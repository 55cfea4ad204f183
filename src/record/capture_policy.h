#pragma once
// What the capture thread decides while a recording runs, apart from doing
// it: when a stream has stalled, when the microphone has gone silent and
// when it sounds again, which source to start on which default device (a
// source whose device came late, one that is down, one whose default moved),
// which failures become warnings, and when to look at the devices again.
// Pure: the caller hands in the time (monotonic nanoseconds), a snapshot of
// each source's figures and the current default devices, carries out the
// actions it gets back and reports how each stream start went. Nothing here
// reads a clock, sleeps or touches a device; each block's place on its
// track stays with TrackClock (track_clock.h).
//
// - Stall: a running stream whose last block (or whose start, before the
//   first) is `stall` old is ended like a reported failure ("{label} 녹음
//   끊김: 소리 데이터가 안 들어옴"); its next stream counts as running (ok)
//   only once it delivers.
// - Silence: a microphone whose last sound (a sample other than exact zero;
//   its stream's start before the first) is `silence` old is flagged silent
//   and noted once per episode ("마이크 소리 없음: {m:ss}부터 0만 들어옴", the
//   moment on the recording's time), until a block with sound comes or the
//   stream ends. The system sound's zeros are only nothing playing.
// - Failures: each distinct "{label} 녹음 끊김: {text}" is noted once; a
//   report from a stream that has since been replaced is ignored.
// - Devices: a waiting source starts on the first default device there is;
//   a source that is down starts again on its default; a running one moves
//   when its default is another device. The devices are looked at at once
//   after any notice or failure, else every second while a source is not
//   running or the device watch is not working, and every 30 s otherwise.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/capture.h"

namespace corvalen::record {

// Where a source stands in the running capture.
enum class SourceState : std::uint8_t {
  Off,      // failed at the start for a reason other than a missing device: not recorded
  Waiting,  // no device at the start: no file and no stream yet
  Down,     // its stream failed or stalled: recording silence until a new one starts
  Running,  // a stream runs
};

// How a stream of a source is to be started.
enum class StreamKind : std::uint8_t {
  First,  // the first stream of a waiting source: its writer and file are made with it
  Next,   // a later stream: replaces the one running (if any), the writer carries on
};

// A source's figures as its audio callback left them (monotonic nanoseconds,
// 0 before the first block).
struct SourceFigures {
  std::int64_t last_delivery_ns = 0;
  std::int64_t last_sound_ns = 0;
};

// The default device of each source by id, indexed by index(source); nothing
// when there is none or the audio system could not say.
using DefaultDevices = std::array<std::optional<std::string>, 2>;

// One thing for the capture thread to do, in the order given.
struct CaptureAction {
  enum class Kind : std::uint8_t {
    EndStream,    // destroy the source's stream and clear its ok flag
    SetOk,        // set the source's ok flag to `on`
    SetSilent,    // set the source's silent flag to `on`
    StartStream,  // start stream number `stream` of `kind` on the default device `device`
    Warn,         // add `text` to the stop's warnings
  };
  Kind kind = Kind::Warn;
  AudioSource source = AudioSource::Mic;
  bool on = false;
  StreamKind stream_kind = StreamKind::Next;
  std::uint64_t stream = 0;
  std::string device{};
  std::string text{};
  bool operator==(const CaptureAction&) const = default;
};

// How a StartStream went.
enum class StartOutcome : std::uint8_t {
  Started,     // the new stream runs
  NotOpened,   // nothing changed: a running stream carries on, a waiting source still waits
  NotStarted,  // opened but refused to start: a stream it replaced is gone too
};

class CapturePolicy {
 public:
  struct Limits {
    std::chrono::nanoseconds stall{std::chrono::seconds(5)};
    std::chrono::nanoseconds silence{std::chrono::seconds(30)};
  };
  // How a source came out of the start of the recording.
  struct Initial {
    SourceState state = SourceState::Off;  // Off, Waiting or Running
    std::string device{};                  // Running: the device it records
    std::uint64_t stream = 0;              // Running: its stream's number
    std::int64_t stream_started_ns = 0;    // Running: when its stream was started
  };

  // `started_ns`: the recording's start on the monotonic clock (the silence
  // warning's moments count from it).
  CapturePolicy(Limits limits, std::int64_t started_ns, std::array<Initial, 2> sources);

  // The watchdog, at each tick.
  std::vector<CaptureAction> on_tick(std::int64_t now_ns, const std::array<SourceFigures, 2>& figures);
  // A stream reported a failure with the audio library's `text`.
  std::vector<CaptureAction> on_stream_failed(AudioSource source, std::uint64_t stream, const std::string& text);
  // Any event (a device notice, a sleep, a wake): the devices are looked at next.
  void on_notice() { look_wanted_ = true; }

  // Whether the devices are to be looked at now.
  bool look_due(std::int64_t now_ns) const { return look_wanted_ || now_ns >= next_look_ns_; }
  // The streams to start for the current default devices (StartStream actions).
  std::vector<CaptureAction> follow(const DefaultDevices& devices);
  // How a StartStream from follow() went; `started_ns` is when its stream was
  // started (just before the library's start call).
  std::vector<CaptureAction> on_start(const CaptureAction& start, StartOutcome outcome, std::int64_t started_ns,
                                      const std::string& text = {});
  // The look is done; `watching`: the device watch works, so notices come.
  void looked(std::int64_t now_ns, bool watching);

  SourceState state(AudioSource source) const { return sources_[index(source)].state; }

 private:
  struct Source {
    SourceState state = SourceState::Off;
    std::string device;
    std::uint64_t stream = 0;
    std::int64_t stream_started_ns = 0;
    // The last stream stalled: ok waits for the next one's first block.
    bool stalled = false;
    // The silent episode under way: its last sound on the monotonic clock, or 0.
    std::int64_t silent_since_ns = 0;
  };

  void end_stream(AudioSource source, std::vector<CaptureAction>& actions);
  void note_failure(AudioSource source, const std::string& text, std::vector<CaptureAction>& actions);
  void end_silence(AudioSource source, std::vector<CaptureAction>& actions);
  void watch_silence(AudioSource source, std::int64_t sound_ns, std::int64_t now_ns,
                     std::vector<CaptureAction>& actions);

  Limits limits_;
  std::int64_t started_ns_;
  std::array<Source, 2> sources_{};
  std::vector<std::string> noted_;
  std::uint64_t last_stream_ = 0;
  bool look_wanted_ = true;
  std::int64_t next_look_ns_ = 0;
};

// "m:ss", or "h:mm:ss" from an hour on: a moment of the recording.
std::string recording_clock(std::int64_t ns);

}  // namespace corvalen::record
