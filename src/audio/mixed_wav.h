#pragma once
// Two recordings of one meeting heard as one: mic.wav and system.wav mixed
// sample by sample (their sum, clipped to 16 bits) and presented as one WAV
// file of this program's format (audio/wav.h), read by byte ranges straight
// from both files. Nothing is copied or held beyond the range asked for, so a
// two-hour meeting opens and seeks at once and memory stays flat.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace corvalen::audio {

class MixedWav {
 public:
  // Opens every file of `tracks` that is a readable 16-bit PCM WAV file; a
  // missing or unreadable one is left out (heard as silence). The mix is as
  // long as the longest track; a shorter one is silent after its end. Fails
  // with the last track's reason when none can be read.
  static Result<MixedWav> open(std::span<const std::filesystem::path> tracks);

  // Bytes of the whole mixed file: the 44-byte header and two per sample.
  std::uint64_t size() const;
  std::uint64_t samples() const { return samples_; }

  // Up to `length` bytes of the mixed file from `offset`: fewer at its end,
  // none past it. Any thread; reads of one MixedWav may run at once (pread).
  // Fails with the system's text when a track cannot be read.
  Result<std::string> read(std::uint64_t offset, std::size_t length) const;

 private:
  struct Track;
  explicit MixedWav(std::vector<std::shared_ptr<const Track>> tracks);

  std::vector<std::shared_ptr<const Track>> tracks_;
  std::uint64_t samples_ = 0;
};

}  // namespace corvalen::audio
