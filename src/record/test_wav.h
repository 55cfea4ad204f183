#pragma once
// For tests: WAV files read back two ways, by libsndfile (an independent
// reader) and byte by byte (the header fields as this writer lays them out).

#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

// The header fields and the file's length, read directly.
struct RawWav {
  std::string bytes;
  std::uint32_t riff_size() const { return u32(4); }
  std::uint32_t data_size() const { return u32(40); }
  std::uint32_t u32(std::size_t offset) const {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
  }
};

inline RawWav read_raw(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  return RawWav{bytes ? *bytes : std::string()};
}

// The 44 bytes of a header for `data_bytes` bytes of samples.
inline std::string expected_header(std::uint32_t riff_size, std::uint32_t data_size) {
  auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
  };
  auto u16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
  return "RIFF" + u32(riff_size) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) + u16(2) +
         u16(16) + "data" + u32(data_size);
}

}  // namespace corvalen::record::testing
