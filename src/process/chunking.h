#pragma once
// Cutting a meeting's recordings into upload chunks of at most two minutes.
//
// A chunk does not keep its WAV bytes: a two-hour meeting would otherwise hold
// about 460 MB of chunks at once. make_chunks reads each file once, in one
// sequential pass, to decide which chunks exist and at which offsets; every
// chunk then keeps the open file and its sample range, and wav() makes the
// exact bytes (44-byte header + those samples) when the chunk is uploaded.
// The open descriptor is shared by all chunks of a file, so moving or deleting
// the file afterwards does not matter; if its content changes, wav() notices
// (the samples' sum of squares no longer matches) and fails instead of sending
// other audio.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "core/error.h"

namespace corvalen::process {

// Samples per full chunk: 120 s.
inline constexpr std::size_t kChunkSamples = 1'920'000;
// Chunks shorter than this (1 s) are dropped.
inline constexpr std::size_t kMinChunkSamples = 16'000;
// Chunks whose root-mean-square level (raw 16-bit scale) is below this are dropped.
inline constexpr double kSilenceRms = 60.0;

// Which recording of the meeting folder: mic.wav ("나") or system.wav ("상대").
enum class ChunkSource { Mic, System };

// One upload unit: a complete WAV file of at most 120 s, its start on the
// meeting's time line and its source. Cheap to copy; copies share the samples.
// All members are safe to call from several threads at once.
class AudioChunk {
 public:
  // A chunk whose WAV bytes are already in memory (for tests and callers
  // that make their own audio). `wav` is returned by wav() unchanged.
  static AudioChunk from_wav(std::string wav, double offset, ChunkSource source);

  // Seconds from the start of the meeting: chunk index × 120.0.
  double offset() const { return offset_; }
  // False for chunks of mic.wav, true for chunks of system.wav.
  bool is_system() const { return is_system_; }
  // Number of samples in the chunk.
  std::size_t sample_count() const { return samples_; }

  // The chunk's complete WAV file (2n + 44 bytes), made afresh on each call.
  // Fails when the recording cannot be read back or has changed since it was
  // cut; the error names the file ("mic.wav: ...").
  Result<std::string> wav() const;

 private:
  struct Recording;  // an open recording file, shared by its chunks

  AudioChunk() = default;

  std::shared_ptr<const std::string> bytes_;    // in-memory form
  std::shared_ptr<const Recording> recording_;  // file form
  std::uint64_t file_offset_ = 0;               // first sample's byte in the file
  std::uint64_t sum_of_squares_ = 0;            // checked when the bytes are made
  std::size_t samples_ = 0;
  double offset_ = 0.0;
  bool is_system_ = false;

  friend Result<std::vector<AudioChunk>> make_chunks(const std::filesystem::path& folder, ChunkSource source);
};

// The chunks of the folder's mic.wav (Mic) or system.wav (System), in time
// order. A missing file, something other than a regular file in its place,
// or a file that audio::find_samples rejects yields no chunks, silently. A
// file that is there but cannot be examined, opened or read fails, naming it
// ("mic.wav: Input/output error"): it must not pass for silence.
// The samples are taken as stored, whatever rate and channel count the header
// declares; exactly as many as its data length declares are read (fewer if
// the file is shorter). Chunk k covers samples [k × kChunkSamples, ...) and
// is kept only if at least kMinChunkSamples long and its rms ≥ kSilenceRms.
// Blocking: reads the whole file once.
Result<std::vector<AudioChunk>> make_chunks(const std::filesystem::path& folder, ChunkSource source);

// A meeting's chunks: all of mic.wav's, then all of system.wav's (the order
// the transcription's progress counts). Fails as make_chunks does.
Result<std::vector<AudioChunk>> make_meeting_chunks(const std::filesystem::path& folder);

}  // namespace corvalen::process
