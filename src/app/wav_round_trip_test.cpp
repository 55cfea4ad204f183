// A recording's way through a crash: written by the recorder's writer, cut
// off as a killed process leaves it, mended by the start-up repair, then cut
// into upload chunks. Whatever reached the disk in whole samples must come
// out of the chunks unchanged.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/repair.h"
#include "audio/wav.h"
#include "core/fs.h"
#include "process/chunking.h"
#include "record/wav_writer.h"
#include "store/meta.h"
#include "support/temp_home.h"

namespace corvalen::app {
namespace {

namespace stdfs = std::filesystem;
using process::kChunkSamples;

// Loud, and every sample differs from its neighbours, so a lost, doubled or
// shifted sample shows.
std::vector<float> input(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>(static_cast<int>((i * 7919) % 20001) - 10000) / 32767.0f;
  return samples;
}

std::vector<std::int16_t> samples_of(const std::string& wav) {
  std::vector<std::int16_t> samples((wav.size() - audio::kHeaderBytes) / 2);
  std::memcpy(samples.data(), wav.data() + audio::kHeaderBytes, 2 * samples.size());
  return samples;
}

class WavRoundTrip : public ::testing::Test {
 protected:
  // Writes `count` samples at 16 kHz mono (stored as they come) and dies
  // without finishing: what sits in the write buffer is lost and the size
  // fields keep their last update. Answers the file's length on disk.
  std::uint64_t record_and_crash(const stdfs::path& path, const std::vector<float>& samples) {
    auto writer = record::MonoWavWriter::create(path, 1, audio::kSampleRate);
    EXPECT_TRUE(writer) << writer.error().text();
    for (std::size_t at = 0; at < samples.size(); at += 4800) {
      const auto stored =
          writer->write(std::span(samples).subspan(at, std::min<std::size_t>(4800, samples.size() - at)));
      EXPECT_TRUE(stored) << stored.error().text();
    }
    return stdfs::file_size(path);  // the writer is dropped here, unfinished
  }

  platform::TempHome home_;
};

TEST_F(WavRoundTrip, SamplesThatReachedTheDiskSurviveRepairAndChunking) {
  // Written: what the writer was given. Cut: the file's length after the
  // crash, from its length on disk (a torn last sample, or less than the
  // size fields claim, as a file system may leave it).
  struct Case {
    const char* name;
    std::size_t written;
    std::uint64_t (*cut)(std::uint64_t on_disk);
  };
  const Case cases[] = {
      {"buffer_lost_sizes_stale", kChunkSamples + 180'000, [](std::uint64_t on_disk) { return on_disk; }},
      {"torn_last_sample", kChunkSamples + 180'000, [](std::uint64_t on_disk) { return on_disk - 1; }},
      {"shorter_than_the_sizes_claim", kChunkSamples + 180'000,
       [](std::uint64_t) -> std::uint64_t { return audio::kHeaderBytes + 2 * (kChunkSamples + 20'000) + 1; }},
      {"tail_under_a_second_dropped", kChunkSamples + 180'000,
       [](std::uint64_t) -> std::uint64_t { return audio::kHeaderBytes + 2 * (kChunkSamples + 15'999) + 1; }},
      {"before_the_first_size_update", 70'000, [](std::uint64_t on_disk) { return on_disk - 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("2024-05-01 0900 ") + c.name;
    store::Meta meta;
    meta.id = id;
    meta.title = c.name;
    meta.started = "2024-05-01T09:00:00+09:00";
    meta.status = std::string(store::kStatusRecording);
    ASSERT_TRUE(fs::create_dirs(store::meeting_dir(id)));
    store::write_meta(meta);

    const stdfs::path mic = store::meeting_dir(id) / store::kMicFileName;
    const auto written = input(c.written);
    const std::uint64_t length = c.cut(record_and_crash(mic, written));
    ASSERT_EQ(::truncate(mic.c_str(), static_cast<off_t>(length)), 0);
    const std::size_t surviving = (length - audio::kHeaderBytes) / 2;
    ASSERT_LT(surviving, c.written);  // a real loss, with stale size fields
    ASSERT_NE(audio::size_fields(*fs::read_file(mic)).data, 2 * surviving);

    repair_interrupted_meetings();

    EXPECT_EQ(store::read_meta(id)->seconds, surviving / audio::kSampleRate);
    std::vector<std::int16_t> chunked;
    const auto chunks = process::make_chunks(store::meeting_dir(id), process::ChunkSource::Mic);
    ASSERT_TRUE(chunks) << chunks.error().text();
    for (const auto& chunk : *chunks) {
      EXPECT_EQ(chunk.offset(), static_cast<double>(chunked.size()) / audio::kSampleRate);
      const auto wav = chunk.wav();
      ASSERT_TRUE(wav) << wav.error().text();
      EXPECT_EQ(wav->substr(0, audio::kHeaderBytes), audio::header(audio::data_bytes(chunk.sample_count())));
      const auto samples = samples_of(*wav);
      chunked.insert(chunked.end(), samples.begin(), samples.end());
    }
    // Every whole chunk and a last one of at least a second; a shorter tail is dropped.
    const std::size_t tail = surviving % kChunkSamples;
    const std::size_t expected = surviving - (tail < process::kMinChunkSamples ? tail : 0);
    ASSERT_EQ(chunked.size(), expected);
    for (std::size_t i = 0; i < expected; ++i) ASSERT_EQ(chunked[i], record::to_pcm16(written[i])) << "sample " << i;
  }
}

}  // namespace
}  // namespace corvalen::app
