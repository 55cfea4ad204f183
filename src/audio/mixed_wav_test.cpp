/*
 * Checks MixedWav on tracks written into a temporary home. Sums and clipping are checked by hand
 * and against an independent sndfile reader. Every tested byte range is compared with one full
 * read. The tests also cover missing and broken tracks, the error when none can be read, and a
 * sparse two-hour file read near its end.
 */
#include "audio/mixed_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/wav.h"
#include "core/fs.h"
#include "support/temp_home.h"
#include "support/wav_files.h"

namespace corvalen::audio {
namespace {

namespace stdfs = std::filesystem;

class MixedWavTest : public ::testing::Test {
 protected:
  stdfs::path mic() const { return home_.root() / "mic.wav"; }
  stdfs::path system() const { return home_.root() / "system.wav"; }
  std::array<stdfs::path, 2> both() const { return {mic(), system()}; }

  void put(const stdfs::path& path, const std::vector<std::int16_t>& samples) {
    ASSERT_TRUE(fs::write_file(path, wav_file(samples)));
  }

  platform::TempHome home_;
};

std::vector<std::int16_t> samples_of(const std::string& bytes) {
  std::vector<std::int16_t> samples;
  // The samples are decoded little-endian after the header; a trailing odd byte is dropped.
  for (std::size_t i = kHeaderBytes; i + 1 < bytes.size(); i += 2)
    samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                static_cast<unsigned char>(bytes[i + 1]) << 8));
  return samples;
}

// The sum of both tracks, clipped at both ends of the 16-bit range; the
// shorter track is silent after its end. An independent reader agrees.
TEST_F(MixedWavTest, SumsBothTracksClippedAndAsLongAsTheLonger) {
  // Mic has six samples and system five, so the mix has six. 30000 + 10000 clips to 32767, 32767 +
  // (-1) gives 32766, and the last 5 plays alone.
  put(mic(), {1000, -1000, 30000, -30000, 32767, 5});
  put(system(), {2000, 500, 10000, -10000, -1});
  auto mixed = MixedWav::open(both());
  ASSERT_TRUE(mixed) << mixed.error().text();
  EXPECT_EQ(mixed->samples(), 6u);
  EXPECT_EQ(mixed->size(), kHeaderBytes + 12);

  // Asking for more than the file holds returns the whole file, its header and 12 bytes of data.
  const auto whole = mixed->read(0, 1000);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->substr(0, kHeaderBytes), header(12));
  const std::vector<std::int16_t> expected = {3000, -500, 32767, -32768, 32766, 5};
  EXPECT_EQ(samples_of(*whole), expected);

  const stdfs::path copy = home_.root() / "mixed.wav";
  ASSERT_TRUE(fs::write_file(copy, *whole));
  const auto read_back = record::testing::read_with_sndfile(copy);
  ASSERT_TRUE(read_back.opened) << read_back.error;
  EXPECT_EQ(read_back.rate, 16000);
  EXPECT_EQ(read_back.channels, 1);
  EXPECT_EQ(read_back.samples, expected);
}

// Any byte range is the same bytes as that part of the whole file: inside the
// header, across its end, starting or ending inside a sample, at and past the end.
TEST_F(MixedWavTest, EveryRangeIsThatSliceOfTheWholeFile) {
  std::vector<std::int16_t> mic_samples, system_samples;
  // The tracks have 300 and 200 samples, so the mixed file is 44 + 600 = 644 bytes.
  for (int i = 0; i < 300; ++i) mic_samples.push_back(static_cast<std::int16_t>(i * 97 - 12000));
  for (int i = 0; i < 200; ++i) system_samples.push_back(static_cast<std::int16_t>(-i * 31));
  put(mic(), mic_samples);
  put(system(), system_samples);
  auto mixed = MixedWav::open(both());
  ASSERT_TRUE(mixed);
  const std::string whole = *mixed->read(0, mixed->size());
  ASSERT_EQ(whole.size(), mixed->size());

  struct Case {
    std::uint64_t offset;
    std::size_t length;
  };
  // The ranges cover the last header byte plus the first data byte (43 + 2), a sample's second
  // byte (45 + 1), a zero length, the final byte (643), exactly the end (644) and past it (700).
  const Case cases[] = {{0, 1},   {0, 44},    {10, 20},  {40, 10}, {43, 2},   {44, 2},  {45, 1},  {45, 4},  {101, 7},
                        {444, 0}, {443, 300}, {600, 40}, {643, 1}, {643, 10}, {644, 5}, {700, 3}, {0, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    const auto part = mixed->read(c.offset, c.length);
    ASSERT_TRUE(part) << part.error().text();
    // A range starting past the end is expected to be empty instead of being cut by substr.
    const std::string expected = c.offset >= whole.size() ? "" : whole.substr(c.offset, c.length);
    EXPECT_EQ(*part, expected);
  }
}

TEST_F(MixedWavTest, AMissingOrBrokenTrackIsSilenceAndNoTrackFails) {
  put(system(), {7, -7, 9});
  // Mic is missing here, so the mix is system alone.
  auto alone = MixedWav::open(both());
  ASSERT_TRUE(alone) << alone.error().text();
  EXPECT_EQ(samples_of(*alone->read(0, 100)), (std::vector<std::int16_t>{7, -7, 9}));

  // The broken mic is skipped, and the length comes from system only.
  ASSERT_TRUE(fs::write_file(mic(), "RIFF but not a WAV file"));
  auto with_broken = MixedWav::open(both());
  ASSERT_TRUE(with_broken);
  EXPECT_EQ(with_broken->samples(), 3u);

  // Neither readable: the last track's reason.
  stdfs::remove(system());
  // The tracks are tried mic first, so the system error is the one kept.
  EXPECT_EQ(MixedWav::open(both()).error().text(), "system.wav: No such file or directory");
  // Now mic is missing and system holds the broken file, so the parse error is reported.
  stdfs::rename(mic(), system());
  EXPECT_EQ(MixedWav::open(both()).error().text(), "system.wav: RIFF WAVE 파일이 아닙니다");
}

// A two-hour meeting (sparse files: only the header and a few marked samples
// are on disk) opens and reads at its end without reading what lies before.
TEST_F(MixedWavTest, ATwoHourMeetingReadsAtAnyPoint) {
  constexpr std::uint64_t kSamples = 2ull * 3600 * kSampleRate;
  constexpr std::uint64_t kMark = kSamples - 10 * kSampleRate;  // 1:59:50
  {
    const int fd = ::open(mic().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string head = header(data_bytes(kSamples));
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    const char mark[] = {0x34, 0x12};
    ASSERT_EQ(::pwrite(fd, mark, 2, static_cast<off_t>(kHeaderBytes + kMark * 2)), 2);
    // Extending the file leaves holes that read as zeros; only the header and the mark take space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kHeaderBytes + kSamples * 2)), 0);
    ::close(fd);
  }
  put(system(), {100, 100});
  auto mixed = MixedWav::open(both());
  ASSERT_TRUE(mixed) << mixed.error().text();
  EXPECT_EQ(mixed->samples(), kSamples);
  const auto at_mark = mixed->read(kHeaderBytes + kMark * 2, 4);
  ASSERT_TRUE(at_mark);
  // The mark comes from mic alone, and the next sample is silent in both tracks.
  EXPECT_EQ(*at_mark, std::string("\x34\x12\x00\x00", 4));
  // System's two 100s appear at the start, added to mic's zeros, followed by silence.
  EXPECT_EQ(*mixed->read(kHeaderBytes, 6), std::string("\x64\x00\x64\x00\x00\x00", 6));
  // Reading from two bytes before the end returns just those two bytes.
  EXPECT_EQ(mixed->read(mixed->size() - 2, 100)->size(), 2u);
}

}  // namespace
}  // namespace corvalen::audio
