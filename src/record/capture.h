#pragma once
// Audio capture of one recording: the microphone and the sound the computer
// plays (the loopback of the default output), each into its own WAV file in
// the meeting folder.
//
// start_capture starts one capture thread ("corvalen-capture") that opens both
// sources through the audio library, gives each a writer thread
// ("corvalen-write-Mic", "corvalen-write-System"; the system keeps the first
// 15 bytes of a thread name) and keeps the streams alive until stop. The audio
// callbacks only convert samples, raise the source's peak and queue the
// block for the writer. A recording runs when at least one source works; a
// source that fails to open becomes a warning ("{label} 녹음 안 됨: {text}")
// handed back at stop.
//
// While recording, the capture thread follows the default devices: when the
// default input or output moves (a headset plugged in), the source's stream
// moves to the new device; when a source's stream fails (device unplugged,
// audio server gone) its ok flag drops, "{label} 녹음 끊김: {text}" is noted
// for stop, and the source comes back as soon as a default device for it
// exists again. Later streams ask for the first one's channels and rate (the
// server converts), so the writer carries on unchanged.
//
// Both files keep the meeting's one clock: each block is placed on its
// source's track by a TrackClock (track_clock.h), which has the silence a
// source missed written before its next block and a device clock that runs
// fast or slow corrected in quiet blocks; at stop the shorter track gets
// silence up to the longer one's end (up to the stop for a source that is
// down then), so both files end at the same moment.
//
// A watchdog on the same thread looks at every running stream once per tick:
// a stream that has delivered nothing for `stall` counts as failed (the same
// path as a reported failure: ok drops, a warning, a new stream), and a
// microphone that has delivered only exact zeros for `silence` is flagged
// silent (shown on its meter) and noted once per episode, until real samples
// return. The system sound's zeros are only nothing playing. A source that
// has no device at the start starts as soon as one appears, as a device
// switch would, the time before that being silence in its file; its file is
// created then.
//
// Every such decision (stall, silence, which stream to start on which
// device, which failure to note, when to look) is CapturePolicy's
// (capture_policy.h); the capture thread only carries them out.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "platform/audio_input.h"
#include "record/channel.h"
#include "record/track_clock.h"

namespace corvalen::record {

// The two sources, always handled in this order.
enum class AudioSource : std::uint8_t { Mic = 0, System = 1 };
inline constexpr std::array<AudioSource, 2> kAudioSources = {AudioSource::Mic, AudioSource::System};

inline std::size_t index(AudioSource source) { return static_cast<std::size_t>(source); }
// "Mic", "System": thread names and error lines.
std::string_view source_name(AudioSource source);
// "mic.wav", "system.wav".
std::string_view source_file(AudioSource source);
// "마이크", "시스템 소리": warnings shown to the user.
std::string_view source_label(AudioSource source);

// A text set once by one thread and read by others.
class WriteFailure {
 public:
  // Keeps the first text; later ones are ignored.
  void set(std::string text);
  // "" until set.
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Now on the monotonic clock, in nanoseconds.
std::int64_t monotonic_ns();

// The live values of one recording, indexed by index(source). Shared by the
// recorder, the capture thread, the audio callbacks and the writers.
struct CaptureStats {
  // The meeting's clock: `clock` (monotonic_ns outside tests) from
  // `started_ns` on, less the time asleep. Both are set before any stream
  // starts and never change.
  std::int64_t (*clock)() = monotonic_ns;
  std::int64_t started_ns = 0;
  // Time spent asleep (clock nanoseconds), added to at each wake before
  // `asleep` is cleared; `asleep` is set by the capture thread at sleep.
  std::atomic<std::int64_t> asleep_ns{0};
  std::atomic<bool> asleep{false};
  // Set by an audio callback while it runs: the capture thread, once it has
  // set `asleep` and seen this clear, may queue blocks of its own.
  std::array<std::atomic<bool>, 2> in_callback{};
  // Each source's track on the meeting's clock. Used by the source's audio
  // callback (one stream at a time), and by the capture thread only before
  // the first stream starts and after the last one is gone.
  std::array<TrackClock, 2> tracks{};
  // Flushes of the source's file to disk that its writer has completed (sleep).
  std::array<std::atomic<std::uint64_t>, 2> synced{};

  // 16 kHz samples stored so far; added to by the source's writer after each block.
  std::array<std::atomic<std::uint64_t>, 2> samples_written{};
  // Largest absolute sample since the last read (1.0 = full scale); raised by
  // the audio callback, read by swapping in 0.
  std::array<std::atomic<float>, 2> peak{};
  // The source's stream runs; set by the capture thread when a stream starts,
  // cleared when it fails.
  std::array<std::atomic<bool>, 2> ok{};
  // Monotonic time (monotonic_ns) at which the source's last block arrived;
  // 0 before the first. Written by the audio callback.
  std::array<std::atomic<std::int64_t>, 2> last_delivery_ns{};
  // Monotonic time at which the source's last block with a sample other than
  // exact zero arrived; 0 before the first. Written by the audio callback.
  std::array<std::atomic<std::int64_t>, 2> last_sound_ns{};
  // The microphone has delivered only exact zeros for the silence limit;
  // set and cleared by the capture thread.
  std::array<std::atomic<bool>, 2> silent{};
  // Why the source's writer stopped, as the user reads it (write_failure_text:
  // "저장 공간이 없음: mic.wav: No space left on device"); set by the writer's
  // thread the moment it stops, so the recording bar can say so at once.
  std::array<WriteFailure, 2> write_failure{};
};

// The watchdog's limits; tests shorten them.
struct CaptureTimings {
  // A microphone delivering only exact zeros this long is flagged silent.
  std::chrono::milliseconds silence{30'000};
  // A running stream delivering nothing this long has failed.
  std::chrono::milliseconds stall{5'000};
  // How often the capture thread looks.
  std::chrono::milliseconds tick{1'000};
  // The clock of the meeting's time line; tests give their own.
  std::int64_t (*clock)() = monotonic_ns;
};

// How long start_capture waits for the devices.
inline constexpr std::chrono::seconds kStartLimit{15};

// What the running capture thread reacts to, in arrival order.
struct CaptureEvent {
  enum class Kind { Stop, DevicesChanged, StreamFailed, Sleep, Wake };
  Kind kind = Kind::Stop;
  AudioSource source = AudioSource::Mic;  // StreamFailed: whose stream
  std::uint64_t stream = 0;               // StreamFailed: which of its streams
  std::string text{};                     // StreamFailed: the library's text
  // Sleep: kept by the capture thread until both files are on disk.
  std::shared_ptr<std::promise<void>> done{};
};

// The handle of a running capture.
class Recorder {
 public:
  Recorder(Channel<CaptureEvent>::Sender events, std::shared_ptr<CaptureStats> stats, std::thread thread,
           std::future<std::vector<std::string>> warnings);
  Recorder(Recorder&&) noexcept = default;
  Recorder& operator=(Recorder&&) = delete;
  // Without stop(): signals stop and leaves the capture thread to finish the
  // files in the background.
  ~Recorder();

  // Signals stop and waits until the capture thread has destroyed the streams
  // and both writers have finished their files. Returns the warnings: those of
  // the start, then "{label} 녹음 끊김: {text}" for each distinct failure of
  // a running stream and "마이크 소리 없음: {m:ss}부터 0만 들어옴" for each
  // silent episode (its start in the recording), in the order they happened, then write_failure_text of a
  // writer that failed ("저장 공간이 없음: {text}" or "파일 쓰기: {text}") and "파일 쓰기 스레드가 멈췄습니다" for one
  // that crashed. A crash of the capture thread itself is logged with its reason and adds "녹음 스레드가
  // 멈췄습니다" where it happened (the files are still finished). Only the first call does anything.
  std::vector<std::string> stop();

  // Before the computer sleeps: both files' samples and headers are brought
  // to disk (fsync) and nothing more is recorded; returns once that is done
  // or after `limit`. After it wakes: recording goes on, both tracks on the
  // same clock with the time asleep left out, and the stop's warnings hold
  // "컴퓨터가 잠든 동안 녹음 멈춤: {HH:MM}부터 {n}분" (or "{n}초" under a
  // minute). Any thread; a repeated sleep or wake does nothing.
  void sleep(std::chrono::milliseconds limit = std::chrono::seconds(4));
  void wake();

  const std::shared_ptr<CaptureStats>& stats() const { return stats_; }

 private:
  Channel<CaptureEvent>::Sender events_;
  std::shared_ptr<CaptureStats> stats_;
  std::thread thread_;
  std::future<std::vector<std::string>> warnings_;
};

// Creates `folder` (and missing parents, 0700 whatever the umask) and starts the
// capture thread on `audio`. Blocks until both sources have been tried, at
// most kStartLimit. Fails with:
//   the system's text when the folder or the thread cannot be created;
//   the warnings of both sources joined by " · " when neither works;
//   "오디오 장치가 응답하지 않습니다" when the capture thread does not report
//   in time (it then stops by itself as soon as it gets going) or ends
//   without reporting.
Result<Recorder> start_capture(const std::filesystem::path& folder, std::shared_ptr<platform::AudioHost> audio,
                               CaptureTimings timings = {});

}  // namespace corvalen::record
