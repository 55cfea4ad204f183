#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numbers>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs.h"
#include "record/sample_queue.h"
#include "record/wav_writer.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"
#include "support/wav_files.h"

namespace corvalen::record {
namespace {

namespace stdfs = std::filesystem;
using testing::read_raw;
using testing::read_with_sndfile;
using testing::rough_frequency;

SampleBlock::Ptr block_of(const std::vector<float>& samples) {
  auto block = SampleBlock::allocate(samples.size());
  std::copy(samples.begin(), samples.end(), block->samples().begin());
  return block;
}

class WavWriter : public ::testing::Test {
 protected:
  stdfs::path file(const std::string& name) const { return temp_.root() / name; }

  // Runs a writer over `blocks` on its own thread, as the capture does, and
  // returns its result; the samples written are in `counted_`.
  Result<void> run(const stdfs::path& path, std::uint16_t channels, std::uint32_t rate,
                   const std::vector<std::vector<float>>& blocks) {
    auto [sender, receiver] = make_sample_queue();
    Result<void> result;
    std::thread writer([&, receiver = std::move(receiver)]() mutable {
      result = run_writer(std::move(receiver), path, channels, rate, counted_);
    });
    for (const auto& block : blocks) sender.send(block_of(block));
    { auto closing = std::move(sender); }
    writer.join();
    return result;
  }

  // Writes the blocks and reads the samples back with libsndfile, checking
  // that it sees 16 kHz mono 16-bit PCM.
  std::vector<std::int16_t> convert(std::uint16_t channels, std::uint32_t rate,
                                    const std::vector<std::vector<float>>& blocks) {
    const stdfs::path path = file("convert.wav");
    stdfs::remove(path);  // the writer makes a new file only
    counted_ = 0;
    auto written = run(path, channels, rate, blocks);
    EXPECT_TRUE(written) << written.error().text();
    auto read = read_with_sndfile(path);
    EXPECT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.rate, 16000);
    EXPECT_EQ(read.channels, 1);
    EXPECT_EQ(read.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(counted_.load(), read.samples.size());
    return read.samples;
  }

  platform::TempHome temp_;
  std::atomic<std::uint64_t> counted_{0};
};

TEST_F(WavWriter, QueueClosedAtOnceLeavesAHeaderOnlyFile) {
  const stdfs::path path = file("mic.wav");
  ASSERT_TRUE(run(path, 2, 48000, {}));
  EXPECT_EQ(read_raw(path).bytes, audio::header(0));
  EXPECT_EQ(counted_.load(), 0u);
  auto read = read_with_sndfile(path);
  EXPECT_TRUE(read.opened) << read.error;
  EXPECT_TRUE(read.samples.empty());
}

// Each row: device channels and rate, the blocks it delivers, the samples stored.
struct ConversionCase {
  const char* name;
  std::uint16_t channels;
  std::uint32_t rate;
  std::vector<std::vector<float>> blocks;
  std::vector<std::int16_t> expected;
};

TEST_F(WavWriter, ConvertsFramesAsDocumented) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<ConversionCase> cases = {
      // 16 kHz mono passes through: 32767·x truncated toward zero, clamped symmetrically.
      {"mono 16 kHz",
       1,
       16000,
       {{0.5f, -0.5f, 1.5f, -1.5f, 1.0f, -1.0f, 0.25f, 0.0f, nan, 1e-6f}},
       {16383, -16383, 32767, -32767, 32767, -32767, 8191, 0, 0, 0}},
      // Frames (0.5, 0.25) and (−0.5, 0), then a frame of one sample.
      {"short last frame", 2, 16000, {{0.5f, 0.25f, -0.5f, 0.0f, 0.125f}}, {12287, -8191, 4095}},
      // Three stereo frames per sample: the frame means 0.25, 0.5, 0.75
      // average to exactly 0.5; a converter that picked one frame or one
      // channel would not.
      {"stereo 48 kHz",
       2,
       48000,
       {{0.375f, 0.125f, 0.625f, 0.375f, 0.875f, 0.625f, -0.25f, -0.25f, -0.5f, 0.0f, 0.0f, -0.5f}},
       {16383, -8191}},
      // Frames delivered in separate blocks keep accumulating: the same samples.
      {"stereo 48 kHz across blocks",
       2,
       48000,
       {{0.375f, 0.125f}, {0.625f, 0.375f, 0.875f, 0.625f, -0.25f, -0.25f}, {-0.5f, 0.0f, 0.0f, -0.5f}},
       {16383, -8191}},
      // The average never reaches a full sample before 3 frames; the rest of
      // the input is left over, not stored.
      {"incomplete sample is not stored", 1, 48000, {{0.5f, 0.5f}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(c.channels, c.rate, c.blocks), c.expected);
  }
}

std::vector<float> sine(double frequency, std::uint32_t rate, std::uint16_t channels, double seconds,
                        double amplitude = 0.5) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
    for (std::uint16_t c = 0; c < channels; ++c) out.push_back(value);
  }
  return out;
}

std::vector<std::vector<float>> split(const std::vector<float>& samples, std::vector<std::size_t> sizes) {
  std::vector<std::vector<float>> blocks;
  std::size_t at = 0;
  for (std::size_t i = 0; at < samples.size(); ++i) {
    const std::size_t size = std::min(sizes[i % sizes.size()], samples.size() - at);
    blocks.emplace_back(samples.begin() + at, samples.begin() + at + size);
    at += size;
  }
  return blocks;
}

TEST_F(WavWriter, StereoAt48kHzGivesExactly16000SamplesPerSecondWhateverTheBlocks) {
  const auto input = sine(440, 48000, 2, 3.0);
  const auto in_10ms_blocks = convert(2, 48000, split(input, {960}));
  EXPECT_EQ(in_10ms_blocks.size(), 48000u);
  EXPECT_EQ(convert(2, 48000, split(input, {2, 6, 1022, 4096, 14})), in_10ms_blocks);
  EXPECT_EQ(convert(2, 48000, {input}), in_10ms_blocks);
  // Mono input at a rate that is no multiple of 16000 carries its fraction
  // of a sample across blocks too.
  const auto cd = sine(440, 44100, 1, 2.0);
  const auto cd_whole = convert(1, 44100, {cd});
  EXPECT_NEAR(static_cast<double>(cd_whole.size()), 32000, 1);
  EXPECT_EQ(convert(1, 44100, split(cd, {1, 7, 441, 3})), cd_whole);
}

TEST_F(WavWriter, SlowDevicesAreUpsampledSoTheFileReallyHolds16kHz) {
  // A ramp at 8 kHz: every second stored sample lies halfway between two input frames.
  std::vector<float> ramp;
  for (int i = 0; i < 100; ++i) ramp.push_back(static_cast<float>(i) / 8192);
  const auto stored = convert(1, 8000, split(ramp, {3, 1, 16}));
  ASSERT_EQ(stored.size(), 199u);
  for (std::size_t k = 0; k < stored.size(); ++k)
    ASSERT_EQ(stored[k], static_cast<std::int16_t>(k / 16384.0 * 32767)) << k;

  // A 1 kHz tone from a stereo 11025 Hz device keeps its pitch and its length.
  const auto tone = sine(1000, 11025, 2, 2.0);
  const auto tone_stored = convert(2, 11025, split(tone, {882}));
  EXPECT_NEAR(static_cast<double>(tone_stored.size()), 32000, 2);
  EXPECT_NEAR(rough_frequency(file("convert.wav")), 1000, 20);
  const auto peak = *std::max_element(tone_stored.begin(), tone_stored.end());
  EXPECT_NEAR(peak, 16383, 200);
}

TEST_F(WavWriter, SizeFieldsLagByLessThanOneUpdateIntervalAndOneBlockThenTurnExact) {
  const stdfs::path path = file("system.wav");
  auto writer = MonoWavWriter::create(path, 2, 48000);
  ASSERT_TRUE(writer) << writer.error().text();
  const auto block = sine(300, 48000, 2, 0.1);  // 1600 samples stored per block
  std::uint64_t updates = 0;
  std::uint32_t last_data_size = 0;
  for (int i = 0; i < 200; ++i) {
    auto stored = writer->write(block);
    ASSERT_TRUE(stored) << stored.error().text();
    ASSERT_EQ(*stored, 1600u);
    // The header itself sits in the write buffer until the first 8 KB go out.
    const auto raw = read_raw(path);
    if (raw.bytes.size() < audio::kHeaderBytes) continue;
    const std::uint64_t header_samples = raw.data_size() / 2;
    ASSERT_LE(header_samples, writer->samples_stored());
    ASSERT_LT(writer->samples_stored() - header_samples, kHeaderUpdateSamples + 1600) << i;
    ASSERT_EQ(raw.riff_size(), header_samples == 0 ? 0u : 36 + raw.data_size());
    // The header never claims more than the file holds.
    ASSERT_GE(raw.bytes.size(), audio::kHeaderBytes + raw.data_size());
    if (raw.data_size() != last_data_size) {
      ++updates;
      EXPECT_EQ(header_samples, writer->samples_stored());
      last_data_size = raw.data_size();
    }
  }
  EXPECT_EQ(updates, 320000u / 80000u);
  ASSERT_TRUE(writer->finish());
  const auto raw = read_raw(path);
  EXPECT_EQ(raw.data_size(), 2 * 320000u);
  EXPECT_EQ(raw.riff_size(), 36 + 2 * 320000u);
  EXPECT_EQ(raw.bytes.size(), audio::kHeaderBytes + 2 * 320000u);
  EXPECT_EQ(read_with_sndfile(path).samples.size(), 320000u);
}

TEST_F(WavWriter, FileErrorsEndTheWriterAndLaterBlocksAreDropped) {
  auto missing = MonoWavWriter::create(file("no-such-folder") / "mic.wav", 1, 16000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory");

  // A full disk or a file size limit shows when the buffer is first written
  // out. (The app ignores SIGXFSZ so that the limit fails the write.)
  auto [sender, receiver] = make_sample_queue();
  sender.send(block_of(sine(440, 16000, 1, 1.0)));
  Result<void> result;
  {
    const test::FileSizeLimit limit(4096);
    result = run_writer(std::move(receiver), file("limited.wav"), 1, 16000, counted_);
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "limited.wav: File too large");
  EXPECT_FALSE(sender.send(block_of({0.5f})));
}

// The file is always a new one: a file or a symbolic link already at its
// place (planted in a shared temporary folder) is refused and left as it is.
TEST_F(WavWriter, NeverWritesThroughAnExistingFileOrLink) {
  const stdfs::path victim = file("victim.txt");
  ASSERT_TRUE(fs::write_file(victim, "keep"));
  stdfs::create_symlink(victim, file("link.wav"));
  for (const char* name : {"victim.txt", "link.wav"}) {
    SCOPED_TRACE(name);
    auto made = MonoWavWriter::create(file(name), 1, 16000);
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error().text(), ::testing::AnyOf("File exists", "Too many levels of symbolic links"));
  }
  EXPECT_EQ(fs::read_file(victim).value_or(""), "keep");

  auto fresh = MonoWavWriter::create(file("fresh.wav"), 1, 16000);
  ASSERT_TRUE(fresh) << fresh.error().text();
  struct stat made {};
  ASSERT_EQ(::stat(file("fresh.wav").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0600u);
}

TEST(SampleQueue, DeliversInOrderAcrossThreadsAndDrainsBeforeClosure) {
  auto [sender, receiver] = make_sample_queue();
  constexpr int kBlocks = 20000;
  std::thread producer([sender = std::move(sender)]() mutable {
    for (int i = 0; i < kBlocks; ++i) sender.send(block_of(std::vector<float>(1 + i % 7, static_cast<float>(i))));
  });
  int expected = 0;
  while (const SampleBlock* block = receiver.receive()) {
    ASSERT_EQ(block->samples().size(), static_cast<std::size_t>(1 + expected % 7));
    ASSERT_EQ(block->samples()[0], static_cast<float>(expected));
    ++expected;
  }
  producer.join();
  EXPECT_EQ(expected, kBlocks);
}

}  // namespace
}  // namespace corvalen::record
