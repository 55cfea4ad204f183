#pragma once
// Helpers shared by the tests of the networked processing steps: audio whose
// chunks can be told apart at the fake backend, and decoding what it received.

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "fake_backend/fake_backend.h"
#include "fake_backend/fake_backend_test.h"
#include "process/chunking.h"
#include "store/meta.h"

namespace corvalen::process::test {

using FakeBackendTest = fake::FakeBackendTest;

// Loud audio for `chunks` chunk lengths of kChunkSamples, then `tail` samples.
// Every sample of chunk k is ±(base + k), alternating, so the chunk's first
// sample (base + k) tells at the server which chunk an upload carries.
inline std::vector<std::int16_t> marked_audio(std::size_t chunks, std::size_t tail, int base) {
  std::vector<std::int16_t> samples(chunks * kChunkSamples + tail);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const int level = base + static_cast<int>(i / kChunkSamples);
    samples[i] = static_cast<std::int16_t>(i % 2 == 0 ? level : -level);
  }
  return samples;
}

inline std::string decode_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "<not base64>";
  }
  out.resize(length);
  return out;
}

// The first sample of an uploaded chunk (the body of a /transcribe request).
inline std::optional<int> first_sample(std::string_view base64_body) {
  // 48 bytes of WAV: the header and the first two samples.
  const std::string head = decode_base64(base64_body.substr(0, 64));
  if (head.size() < audio::kHeaderBytes + 2) return std::nullopt;
  return static_cast<std::int16_t>(static_cast<unsigned char>(head[audio::kHeaderBytes]) |
                                   (static_cast<unsigned char>(head[audio::kHeaderBytes + 1]) << 8));
}

// A meeting folder under the current HOME with meta.json and, when given, its recordings.
inline store::Meta write_meeting(const std::string& id, const std::string& title,
                                 const std::optional<std::vector<std::int16_t>>& mic,
                                 const std::optional<std::vector<std::int16_t>>& system) {
  store::Meta meta;
  meta.id = id;
  meta.title = title;
  meta.started = "2026-03-10T09:00:00+09:00";
  meta.seconds = 600;
  meta.status = std::string(store::kStatusProcessing);
  store::write_meta(meta);
  const auto folder = store::meeting_dir(id);
  if (mic) (void)fs::write_file(folder / "mic.wav", audio::wav_file(*mic));
  if (system) (void)fs::write_file(folder / "system.wav", audio::wav_file(*system));
  return meta;
}

}  // namespace corvalen::process::test
