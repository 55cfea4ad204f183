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

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "platform/audio.h"
#include "record/channel.h"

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

// The live values of one recording, indexed by index(source). Shared by the
// recorder, the capture thread, the audio callbacks and the writers.
struct CaptureStats {
  // 16 kHz samples stored so far; added to by the source's writer after each block.
  std::array<std::atomic<std::uint64_t>, 2> samples_written{};
  // Largest absolute sample since the last read (1.0 = full scale); raised by
  // the audio callback, read by swapping in 0.
  std::array<std::atomic<float>, 2> peak{};
  // The source's stream runs; set once by the capture thread, never cleared.
  std::array<std::atomic<bool>, 2> ok{};
};

// How long start_capture waits for the devices.
inline constexpr std::chrono::seconds kStartLimit{15};

// The one item of the stop queue.
struct StopRequest {};

// The handle of a running capture.
class Recorder {
 public:
  Recorder(Channel<StopRequest>::Sender stop, std::shared_ptr<CaptureStats> stats, std::thread thread,
           std::future<std::vector<std::string>> warnings);
  Recorder(Recorder&&) noexcept = default;
  Recorder& operator=(Recorder&&) = delete;
  // Without stop(): signals stop and leaves the capture thread to finish the
  // files in the background.
  ~Recorder();

  // Signals stop and waits until the capture thread has destroyed the streams
  // and both writers have finished their files. Returns the warnings: those of
  // the start, then "파일 쓰기: {text}" for a writer that failed and
  // "파일 쓰기 스레드가 멈췄습니다" for one that crashed; the empty list if
  // the capture thread itself crashed. Only the first call does anything.
  std::vector<std::string> stop();

  const std::shared_ptr<CaptureStats>& stats() const { return stats_; }

 private:
  Channel<StopRequest>::Sender stop_;
  std::shared_ptr<CaptureStats> stats_;
  std::thread thread_;
  std::future<std::vector<std::string>> warnings_;
};

// Creates `folder` (and missing parents, 0777 before umask) and starts the
// capture thread on `audio`. Blocks until both sources have been tried, at
// most kStartLimit. Fails with:
//   the system's text when the folder or the thread cannot be created;
//   the warnings of both sources joined by " · " when neither works;
//   "오디오 장치가 응답하지 않습니다" when the capture thread does not report
//   in time (it then stops by itself as soon as it gets going) or ends
//   without reporting.
Result<Recorder> start_capture(const std::filesystem::path& folder, std::shared_ptr<platform::AudioHost> audio);

}  // namespace corvalen::record
