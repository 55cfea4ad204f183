#pragma once
// For tests: WAV files read back two ways, by libsndfile (an independent
// reader) and byte by byte (the header fields as this writer lays them out).

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "core/fs.h"

namespace corvalen::record::testing {

struct SndfileRead {
  bool opened = false;
  std::string error;
  int rate = 0;
  int channels = 0;
  int format = 0;  // SF_FORMAT_* bits
  std::vector<std::int16_t> samples;
};

inline SndfileRead read_with_sndfile(const std::filesystem::path& path) {
  SndfileRead result;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    result.error = sf_strerror(nullptr);
    return result;
  }
  result.opened = true;
  result.rate = info.samplerate;
  result.channels = info.channels;
  result.format = info.format;
  result.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_read_short(file, result.samples.data(), static_cast<sf_count_t>(result.samples.size()));
  result.samples.resize(static_cast<std::size_t>(got));
  sf_close(file);
  return result;
}

// The file's bytes, with its size fields read directly.
struct RawWav {
  std::string bytes;
  std::uint32_t riff_size() const { return fields().riff; }
  std::uint32_t data_size() const { return fields().data; }
  audio::SizeFields fields() const {
    if (bytes.size() < audio::HEADER_BYTES) throw std::out_of_range("shorter than a WAV header");
    return audio::size_fields(bytes);
  }
};

// The whole file; empty when it cannot be read.
inline RawWav read_raw(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  return RawWav{bytes ? *bytes : std::string()};
}

// Little-endian fields written over `bytes`, to make headers of other forms.
inline void put_le16(std::string& bytes, std::size_t at, std::uint16_t value) {
  for (int i = 0; i < 2; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
}
inline void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace corvalen::record::testing
