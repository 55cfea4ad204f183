/*
 * Tests chunking against WAV files written into a temporary home folder. ChunkingTest writes
 * recordings there and reads back their chunks. Shape reduces each chunk to its offset and sample
 * count, so a whole chunk list compares in one expectation. The cases cover boundaries, the
 * silence threshold, offsets after dropped chunks, the bytes wav() makes, header variants, files
 * that yield nothing or fail by name, and recordings changed after cutting.
 */
#include "process/chunking.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs.h"
#include "support/file_modes.h"
#include "support/temp_home.h"
#include "support/wav_files.h"

namespace corvalen::process {
namespace {

namespace stdfs = std::filesystem;
using record::testing::put_le16;
using record::testing::put_le32;

// Non-constant and loud, so that order and level both show.
std::vector<std::int16_t> loud(std::size_t count) {
  std::vector<std::int16_t> samples(count);
  // Repeats −3000 … 3000 in steps of 1000 with period 7: a full period has rms 2000, far above
  // kSilenceRms, and no two neighbours are equal, so a shifted sample range shows.
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>((static_cast<int>(i % 7) - 3) * 1000);
  return samples;
}

std::vector<std::int16_t> concat(std::initializer_list<std::vector<std::int16_t>> parts) {
  std::vector<std::int16_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The samples' raw bytes in host order, which chunking.cpp asserts is little-endian like the file.
std::string sample_bytes(const std::vector<std::int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), 2 * samples.size());
}

class ChunkingTest : public ::testing::Test {
 protected:
  void write(std::string_view name, const std::string& bytes) { ASSERT_TRUE(fs::write_file(folder_ / name, bytes)); }
  void write_mic(const std::vector<std::int16_t>& samples) { write("mic.wav", audio::wav_file(samples)); }
  std::vector<AudioChunk> mic_chunks() { return chunks_of(ChunkSource::Mic); }
  // An empty folder means the fixture's own; a failed chunking fails the test and then counts as
  // no chunks, so later expectations still run.
  std::vector<AudioChunk> chunks_of(ChunkSource source, const stdfs::path& folder = {}) {
    auto chunks = make_chunks(folder.empty() ? folder_ : folder, source);
    EXPECT_TRUE(chunks) << chunks.error().text();
    return chunks ? std::move(*chunks) : std::vector<AudioChunk>();
  }

  platform::TempHome temp_;
  stdfs::path folder_ = temp_.root();
};

struct Shape {
  double offset;
  std::size_t samples;
  bool operator==(const Shape&) const = default;
};

std::vector<Shape> shapes(const std::vector<AudioChunk>& chunks) {
  std::vector<Shape> out;
  for (const auto& chunk : chunks) out.push_back({chunk.offset(), chunk.sample_count()});
  return out;
}

TEST_F(ChunkingTest, ChunkBoundaries) {
  struct Case {
    const char* name;
    std::size_t samples;
    std::vector<Shape> expected;
  };
  // Offsets are index × 1,920,000 / 16,000 Hz, so the second chunk starts at 120.0; a tail of
  // 15,999 samples is below kMinChunkSamples and dropped, while 16,000 is kept.
  const Case cases[] = {
      {"exactly_one_full_chunk", 1'920'000, {{0.0, 1'920'000}}},
      {"tail_one_short_of_a_second_dropped", 1'935'999, {{0.0, 1'920'000}}},
      {"tail_of_one_second_kept", 1'936'000, {{0.0, 1'920'000}, {120.0, 16'000}}},
      {"file_one_short_of_a_second", 15'999, {}},
      {"file_of_one_second", 16'000, {{0.0, 16'000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_mic(loud(c.samples));
    EXPECT_EQ(shapes(mic_chunks()), c.expected);
  }
}

// Sum of squares over n gives the mean square exactly, so rms is exact.
TEST_F(ChunkingTest, LevelThreshold) {
  // 19,821 × 60² + 178 × 59² + 28² = 71,976,002 = 20,000 × 59.99²
  std::vector<std::int16_t> rms_59_99(20'000, 60);
  for (std::size_t i = 0; i < 178; ++i) rms_59_99[i] = 59;
  rms_59_99[178] = 28;
  // One 59 among 16,000 samples of 60 lowers the mean square by 119/16,000, just under 3,600,
  // which must already count as silent.
  std::vector<std::int16_t> one_sample_quieter(16'000, 60);
  one_sample_quieter[8'000] = 59;

  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    bool kept;
  };
  // The test is rms ≥ 60, so exactly 60 is kept, and negative samples count alike because they are
  // squared.
  const Case cases[] = {
      {"rms_exactly_60", std::vector<std::int16_t>(16'000, 60), true},
      {"rms_exactly_60_negative", std::vector<std::int16_t>(16'000, -60), true},
      {"rms_59_99", rms_59_99, false},
      {"rms_just_below_60", one_sample_quieter, false},
      {"digital_silence", std::vector<std::int16_t>(16'000, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_mic(c.samples);
    EXPECT_EQ(mic_chunks().size(), c.kept ? 1u : 0u);
  }
}

TEST_F(ChunkingTest, DroppedChunksKeepTheOffsetsOfLaterOnes) {
  const std::vector<std::int16_t> silence(kChunkSamples, 0);
  // Silent, loud, silent, then a 20,000-sample loud tail: the kept chunks keep their indices'
  // offsets, 1 × 120 and 3 × 120, rather than closing up.
  write_mic(concat({silence, loud(kChunkSamples), silence, loud(20'000)}));
  EXPECT_EQ(shapes(mic_chunks()), (std::vector<Shape>{{120.0, kChunkSamples}, {360.0, 20'000}}));
}

TEST_F(ChunkingTest, ChunkIsAWavFileOfItsOwnSamples) {
  const auto first = loud(kChunkSamples);
  std::vector<std::int16_t> second(16'000);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<std::int16_t>(i * 5 - 40'000);
  write_mic(concat({first, second}));

  const auto chunks = mic_chunks();
  ASSERT_EQ(chunks.size(), 2u);
  const auto wav = chunks[0].wav();
  ASSERT_TRUE(wav) << wav.error().text();
  // 1,920,000 samples × 2 + 44 header bytes = 3,840,044; the RIFF size is that minus 8, and the
  // data size is 3,840,000.
  ASSERT_EQ(wav->size(), 3'840'044u);
  EXPECT_EQ(audio::size_fields(*wav), (audio::SizeFields{3'840'036u, 3'840'000u}));
  EXPECT_EQ(wav->substr(audio::kHeaderBytes), sample_bytes(first));

  const auto tail = chunks[1].wav();
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->substr(0, audio::kHeaderBytes), audio::header(2 * 16'000));
  EXPECT_EQ(tail->substr(audio::kHeaderBytes), sample_bytes(second));
  EXPECT_FALSE(chunks[1].is_system());
}

TEST_F(ChunkingTest, MissingMicWithSystemPresent) {
  write("system.wav", audio::wav_file(loud(16'000)));
  EXPECT_TRUE(mic_chunks().empty());
  const auto chunks = chunks_of(ChunkSource::System);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(chunks[0].is_system());
  EXPECT_EQ(chunks[0].offset(), 0.0);
}

TEST_F(ChunkingTest, HeaderDeclaresHowManySamplesAreRead) {
  const auto samples = loud(40'000);
  const std::string full = audio::wav_file(samples);

  std::string header_only = audio::header(audio::SizeFields{});  // cut off before its first header update
  std::string cut_off_early = header_only + sample_bytes(samples);
  std::string declares_fewer = full;
  put_le32(declares_fewer, 40, 2 * 30'000);
  std::string declares_more = full;
  put_le32(declares_more, 40, 2 * 100'000);
  std::string odd_length = full;
  // A data length of 40,001 bytes yields 20,000 whole samples; the odd byte is not read.
  put_le32(odd_length, 40, 2 * 20'000 + 1);
  std::string stereo_48k = full;
  // Channels, rate, byte rate and block align now say 48 kHz stereo, yet the samples are still
  // read as stored.
  put_le16(stereo_48k, 22, 2);
  put_le32(stereo_48k, 24, 48'000);
  put_le32(stereo_48k, 28, 192'000);
  put_le16(stereo_48k, 32, 4);
  // Another chunk between "fmt " and "data", with an odd length and its pad byte.
  std::string with_list = full.substr(0, 36) +
                          std::string(
                              "LIST\x03\x00\x00\x00"
                              "abc\x00",
                              12) +
                          full.substr(36);

  struct Case {
    const char* name;
    std::string file;
    std::size_t samples;  // of the one chunk; 0 for none
  };
  const Case cases[] = {
      {"header_only", header_only, 0},
      {"data_length_still_zero", cut_off_early, 0},
      {"declares_fewer_than_stored", declares_fewer, 30'000},
      {"declares_more_than_stored", declares_more, 40'000},
      {"odd_data_length", odd_length, 20'000},
      {"header_says_48k_stereo", stereo_48k, 40'000},
      {"other_chunk_before_data", with_list, 40'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("mic.wav", c.file);
    const auto chunks = mic_chunks();
    // A case expecting 0 samples wants no chunk at all; any other wants one chunk whose bytes
    // equal a fresh WAV file of that many leading samples.
    if (c.samples == 0) {
      EXPECT_TRUE(chunks.empty());
      continue;
    }
    ASSERT_EQ(chunks.size(), 1u);
    const auto wav = chunks[0].wav();
    ASSERT_TRUE(wav);
    EXPECT_EQ(*wav, audio::wav_file(std::span(samples).first(c.samples)));
  }
}

TEST_F(ChunkingTest, FilesThatAreNotSixteenBitPcmWavYieldNothing) {
  for (const auto& rejected : record::testing::rejected_wav_files()) {
    SCOPED_TRACE(rejected.name);
    write("mic.wav", rejected.bytes);
    EXPECT_TRUE(mic_chunks().empty());
  }
}

TEST_F(ChunkingTest, FolderWithoutRecordingsOrWithADirectoryInstead) {
  EXPECT_TRUE(mic_chunks().empty());
  // A directory in the recording's place counts as no recording, not as an unreadable one.
  stdfs::create_directory(folder_ / "mic.wav");
  EXPECT_TRUE(mic_chunks().empty());
  EXPECT_TRUE(chunks_of(ChunkSource::System, folder_ / "missing").empty());
}

// A recording that is there but cannot be read is no silence: it fails, by
// its name, and so does the meeting's chunking; the other file is unaffected.
TEST_F(ChunkingTest, ARecordingThatCannotBeReadFailsByItsName) {
  write_mic(loud(kChunkSamples));
  write("system.wav", audio::wav_file(loud(kMinChunkSamples)));
  // The assertion below stops the test where file modes have no effect, since the permission error
  // would then never occur.
  stdfs::permissions(folder_ / "mic.wav", stdfs::perms::none);
  const corvalen::test::FileModesApply modes;
  ASSERT_EQ(modes.why_not(), "");

  const auto mic = make_chunks(folder_, ChunkSource::Mic);
  ASSERT_FALSE(mic);
  EXPECT_EQ(mic.error().text(), "mic.wav: Permission denied");
  const auto meeting = make_meeting_chunks(folder_);
  ASSERT_FALSE(meeting);
  EXPECT_EQ(meeting.error().text(), "mic.wav: Permission denied");
  EXPECT_EQ(shapes(chunks_of(ChunkSource::System)), (std::vector<Shape>{{0.0, kMinChunkSamples}}));
}

TEST_F(ChunkingTest, BytesAreMadeFromTheFileAsItWasCut) {
  const auto samples = loud(kChunkSamples + 16'000);
  write_mic(samples);
  const auto chunks = mic_chunks();
  ASSERT_EQ(chunks.size(), 2u);

  // The chunks keep the file open: removing it does not matter.
  stdfs::rename(folder_ / "mic.wav", folder_ / "moved.wav");
  // chunks[1] is the 16,000-sample tail, so its bytes come from sample 1,920,000 onward of the
  // renamed file.
  const auto moved = chunks[1].wav();
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->substr(audio::kHeaderBytes),
            sample_bytes(std::vector(samples.begin() + kChunkSamples, samples.end())));

  // Changed samples are never sent as if they were the ones cut.
  {
    std::string file = *fs::read_file(folder_ / "moved.wav");
    // Changes sample 100, which lies in chunk 0, so that chunk's stored sum of squares no longer
    // matches.
    file[audio::kHeaderBytes + 2 * 100] ^= 0x10;
    // Rewritten in place, as the recorder would.
    ASSERT_TRUE(fs::write_file(folder_ / "moved.wav", file));
  }
  const auto changed = chunks[0].wav();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), "mic.wav: 녹음 파일이 바뀌었습니다");

  ::truncate((folder_ / "moved.wav").c_str(), audio::kHeaderBytes + 2 * kChunkSamples);
  // With only the header and chunk 0 left after the truncation, chunk 1's read comes back short
  // and is reported as a changed file.
  const auto truncated = chunks[1].wav();
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().text(), "mic.wav: 녹음 파일이 바뀌었습니다");
}

TEST(AudioChunkTest, InMemoryChunkReturnsItsBytes) {
  const std::string wav = audio::wav_file(loud(100));
  // from_wav takes the sample count from the byte length: (244 − 44) / 2 = 100.
  const AudioChunk chunk = AudioChunk::from_wav(wav, 240.0, ChunkSource::System);
  EXPECT_EQ(chunk.wav(), wav);
  EXPECT_EQ(chunk.offset(), 240.0);
  EXPECT_TRUE(chunk.is_system());
  EXPECT_EQ(chunk.sample_count(), 100u);
}

}  // namespace
}  // namespace corvalen::process
