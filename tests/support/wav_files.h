#pragma once
// For tests: WAV files read back by libsndfile (an independent reader), byte
// by byte (the size fields of audio/wav.h), and by sox (the main frequency).

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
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
    if (bytes.size() < audio::kHeaderBytes) throw std::out_of_range("shorter than a WAV header");
    return audio::size_fields(bytes);
  }
};

// The whole file, however long the recording; empty when it cannot be read.
inline RawWav read_raw(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path, std::numeric_limits<std::uint64_t>::max());
  return RawWav{bytes ? *bytes : std::string()};
}

// sox's estimate of a file's main frequency; 0 (and a test failure showing
// sox's output) when it gives none.
inline double rough_frequency(const std::filesystem::path& path) {
  const std::string command = "sox '" + path.string() + "' -n stat 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  if (pipe) ::pclose(pipe);
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(R"(Rough\s+frequency:\s+(\d+))"))) {
    ADD_FAILURE() << output;
    return 0;
  }
  return std::stod(match[1]);
}

// Little-endian fields written over `bytes`, to make headers of other forms.
inline void put_le16(std::string& bytes, std::size_t at, std::uint16_t value) {
  for (int i = 0; i < 2; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
}
inline void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Files that are no 16-bit PCM WAV file, each with the reason
// audio::find_samples gives.
struct RejectedWav {
  const char* name;
  std::string bytes;
  std::string error;
};

inline std::vector<RejectedWav> rejected_wav_files() {
  std::vector<std::int16_t> samples(16'000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>((static_cast<int>(i % 7) - 3) * 1000);
  const std::string good = audio::wav_file(samples);
  auto with = [&](std::size_t at, std::string_view bytes) {
    std::string file = good;
    file.replace(at, bytes.size(), bytes);
    return file;
  };
  const std::string cut = "WAV 헤더가 잘렸습니다";
  const std::string not_pcm16 = "16비트 정수 PCM이 아닙니다";
  return {
      {"empty_file", "", cut},
      {"cut_in_format", good.substr(0, 30), cut},
      {"no_data_chunk", good.substr(0, 36), cut},
      {"not_riff", with(0, "RIFX"), "RIFF WAVE 파일이 아닙니다"},
      {"not_wave", with(8, "AVI "), "RIFF WAVE 파일이 아닙니다"},
      {"text_file", std::string(20'000, 'a'), "RIFF WAVE 파일이 아닙니다"},
      {"float_format", with(20, std::string("\x03\x00", 2)), not_pcm16},
      {"eight_bit", with(34, std::string("\x08\x00", 2)), not_pcm16},
      {"twenty_four_bit", with(34, std::string("\x18\x00", 2)), not_pcm16},
      {"no_channels", with(22, std::string("\x00\x00", 2)), "WAV 채널 수가 0입니다"},
      {"short_format_block", with(16, std::string("\x0e\x00\x00\x00", 4)), "WAV 형식 정보가 짧습니다"},
      {"data_before_format", good.substr(0, 12) + good.substr(36), "WAV 형식 정보가 data보다 뒤에 있습니다"},
  };
}

}  // namespace corvalen::record::testing
