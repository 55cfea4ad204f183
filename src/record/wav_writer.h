#pragma once
// Stores one recorded source as a WAV file of mono, 16000 Hz, 16-bit integer
// PCM, whatever the device delivers (any channel count and rate, as floats).
//
// Layout: audio/wav.h. Both size fields stay 0 until the first header update; the
// header is updated every 80000 samples (5 s) and when the writer finishes, so
// a file cut off by a crash still tells how much audio it holds.
//
// Conversion, per frame (the next C samples of a block; a block whose length
// is not a multiple of C ends with a shorter frame): the mean of the frame's
// samples is added to an accumulator; once the input has advanced by R/16000
// frames since the last output sample, the accumulator's mean becomes the next
// output sample, clamped to −1…1, times 32767, truncated toward zero (NaN
// gives 0). The state carries over from block to block. For devices slower
// than 16000 Hz, where averaging would give fewer than 16000 samples a second,
// the samples are instead interpolated linearly between neighbouring frames,
// so that the file really holds 16 kHz audio.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "core/error.h"
#include "record/sample_queue.h"

namespace corvalen::record {

// Output samples between two header updates.
inline constexpr std::uint32_t kHeaderUpdateSamples = 80000;

// The conversion alone, for callers that store the samples elsewhere.
class MonoResampler {
 public:
  // `channels` 0 counts as 1; `rate` (Hz) 0 counts as 16000.
  MonoResampler(std::uint16_t channels, std::uint32_t rate);

  // Converts one block of interleaved samples and appends the output to `out`.
  void convert(std::span<const float> block, std::vector<std::int16_t>& out);
  std::uint16_t channels() const { return channels_; }

 private:
  void average(std::span<const float> block, std::vector<std::int16_t>& out);
  void interpolate(std::span<const float> block, std::vector<std::int16_t>& out);

  std::uint16_t channels_;
  double step_;          // input frames per output sample
  double next_;          // input frame count at which the next output sample is due
  double pos_ = 0;       // input frames consumed
  float acc_ = 0;        // sum of frame means since the last output sample
  std::uint32_t n_ = 0;  // frames in acc_
  float previous_ = 0;   // the last frame's mean (interpolation only)
};

// 32767 × x clamped to −1…1, truncated toward zero; NaN gives 0.
std::int16_t to_pcm16(float x);

class MonoWavWriter {
 public:
  // Creates the file (0600; never an existing file or a symbolic link) and writes the header
  // with both sizes 0 straight to the file. Fails with the system's text.
  static Result<MonoWavWriter> create(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate);

  MonoWavWriter(MonoWavWriter&& other) noexcept;
  MonoWavWriter& operator=(MonoWavWriter&&) = delete;
  // Closes the file without a final header update (finish() does that).
  ~MonoWavWriter();

  // Converts one block, stores the samples and updates the header once
  // 80000 samples have been stored since the last update. Answers the number
  // of samples stored from this block. Fails with the system's text; the
  // writer must then not be used any more.
  Result<std::size_t> write(std::span<const float> block);
  // Stores `frames` input frames of silence, converted like a block; answers
  // the number of samples stored. Fails like write().
  Result<std::size_t> write_silence(std::uint64_t frames);
  // Writes out what is buffered, updates the header and waits until the
  // file is on the disk (fsync), as before the computer sleeps. Fails like write().
  Result<void> sync();
  // Updates the header, writes out what is buffered and closes the file.
  Result<void> finish();
  // After a failed write or finish (a full disk, a file size limit): sets
  // the header's sizes to the whole samples that did reach the file, so that
  // everything stored before the failure stays readable. Best effort.
  void salvage_header();

  // Samples stored so far (some may still sit in the write buffer).
  std::uint64_t samples_stored() const { return stored_; }

 private:
  MonoWavWriter(int fd, std::uint16_t channels, std::uint32_t rate);
  Result<void> append(const void* bytes, std::size_t size);
  Result<void> flush();
  Result<void> update_header();

  int fd_;
  MonoResampler resampler_;
  std::vector<std::int16_t> samples_;  // reused from block to block
  std::vector<char> buffer_;           // output not yet written, at most kBufferBytes
  std::vector<float> silence_;         // zeros for write_silence, made on first use
  std::uint64_t stored_ = 0;
  std::uint32_t since_update_ = 0;
};

// What the user is told of a writer that stopped on `error` (run_writer's
// error): "저장 공간이 없음: {error}" when the disk or the user's quota is
// full, "파일 쓰기: {error}" for any other failure.
std::string write_failure_text(const Error& error);

// The writer thread's work: stores every block from `queue` (after the
// silence of its gap) until the queue closes, adding the number of samples
// stored to `samples_written` after each block, then finishes the file. On an
// error it salvages the header and stops at once; the receiver is destroyed
// with it, so later blocks are dropped by the sender. Errors name the file
// ("mic.wav: No space left on device"). A sync block (SampleBlock::sync) has
// the file brought to disk after its samples, and `synced` counted up then.
Result<void> run_writer(SampleReceiver queue, const std::filesystem::path& path, std::uint16_t channels,
                        std::uint32_t rate, std::atomic<std::uint64_t>& samples_written,
                        std::atomic<std::uint64_t>* synced = nullptr);

}  // namespace corvalen::record
