#pragma once
// The one WAV format of this program: mono, 16000 Hz, 16-bit integer PCM
// behind a 44-byte header, little-endian, nothing after the samples. The
// recorder writes it (mic.wav, system.wav), the start-up repair mends its size
// fields after a crash, and the chunker reads it back and makes every upload
// chunk in it.
//
// Header layout: "RIFF", u32 RIFF size (36 + data size), "WAVE", "fmt ", u32 16,
// u16 1 (PCM), u16 1 (channels), u32 16000, u32 32000 (bytes per second),
// u16 2 (block alignment), u16 16 (bits), "data", u32 data size.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvalen::audio {

// Samples per second of every file and chunk.
inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::size_t kHeaderBytes = 44;
// Byte offsets of the two size fields.
inline constexpr std::size_t kRiffSizeAt = 4;
inline constexpr std::size_t kDataSizeAt = 40;
// Largest even data size whose RIFF size (36 + data) still fits 32 bits:
// a longer recording (over 37 hours) keeps this rather than wrapping around.
inline constexpr std::uint32_t kMaxDataBytes = (std::numeric_limits<std::uint32_t>::max() - 36) & ~1u;

// The data size of `samples` samples, capped at kMaxDataBytes.
std::uint32_t data_bytes(std::uint64_t samples);
// The data size for a file of `file_length` bytes: the whole samples after
// the header (an odd last byte is half a sample and left out), capped.
std::uint32_t data_bytes_of_length(std::uint64_t file_length);

struct SizeFields {
  std::uint32_t riff = 0;
  std::uint32_t data = 0;
  bool operator==(const SizeFields&) const = default;
};

// The 44-byte header with these size fields. A recording starts with both 0
// (SizeFields{}) until its first header update.
std::string header(SizeFields sizes);
// The 44-byte header for `data_bytes` bytes of samples: RIFF size 36 + data.
std::string header(std::uint32_t data_bytes);
// A complete file: the header followed by the samples.
std::string wav_file(std::span<const std::int16_t> samples);

// The size fields of a header; `header` holds at least kHeaderBytes bytes.
SizeFields size_fields(std::string_view header);
// True when `header` (at least kHeaderBytes bytes) is the recorder's own
// header, whatever its size fields hold.
bool is_own_header(std::string_view header);

// Where the samples of a 16-bit PCM WAV file lie.
struct SampleRegion {
  std::uint64_t start = 0;    // byte offset of the first sample
  std::uint64_t samples = 0;  // declared by the header and present in the file
  bool operator==(const SampleRegion&) const = default;
};

// Reads the header of the open file `fd` as any WAV reader would: RIFF/WAVE,
// a "fmt " chunk of integer PCM with 16 bits per sample and at least one
// channel, other chunks skipped, up to the "data" chunk. The RIFF size is not
// checked (a recording cut off before its first header update leaves it 0);
// the rate and channel count are not either: the samples are taken as stored.
// `samples` is the lesser of the declared data size and what the file holds,
// in whole samples. Fails with the reason the file is not such a WAV file, or
// the system's text when it cannot be read.
Result<SampleRegion> find_samples(int fd);

// Writes both size fields of the open file `fd` for `data_bytes` bytes of
// samples, in place. Fails with the system's text.
Result<void> write_size_fields(int fd, std::uint32_t data_bytes);

enum class SizeRepair {
  Updated,    // the size fields now match the file's length
  Unchanged,  // they already did
  NotOwn,     // not the recorder's header: left alone
};

// Sets the size fields of a recording cut off by a crash from the file's real
// length in whole samples (data_bytes_of_length). Only files that start with
// the recorder's own header are changed. Fails with the system's text when
// the file cannot be opened, read or written.
Result<SizeRepair> repair_size_fields(const std::filesystem::path& path);

}  // namespace corvalen::audio
