/*
 * Tests the WAV helpers against byte strings built independently of the code under test. Header
 * layout and size arithmetic are checked as pure functions. find_samples and repair_size_fields
 * are then run on real files that WavFileTest writes under a temporary home. Rejected inputs come
 * from the shared rejected_wav_files table with their expected error texts. Each repair case
 * checks both the returned SizeRepair and the file's bytes afterwards.
 */
#include "audio/wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "support/temp_home.h"
#include "support/wav_files.h"

namespace corvalen::audio {
namespace {

namespace stdfs = std::filesystem;
using record::testing::put_le16;
using record::testing::put_le32;

// The layout byte by byte, independent of the code under test.
TEST(WavFormat, HeaderBytes) {
  // The length 32 is passed explicitly because the literal contains NUL bytes, and building from
  // the pointer alone would stop at the first one.
  const std::string fmt_and_data(
      "WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00"
      "data",
      32);
  EXPECT_EQ(header(SizeFields{}), std::string("RIFF\0\0\0\0", 8) + fmt_and_data + std::string(4, '\0'));
  // The RIFF size must be 36 + 6 = 42 and the data size 6.
  EXPECT_EQ(header(6), std::string("RIFF\x2a\0\0\0", 8) + fmt_and_data + std::string("\x06\0\0\0", 4));
  // 3'840'000 bytes is 120 seconds at 16000 samples of 2 bytes; the RIFF size adds 36.
  EXPECT_EQ(size_fields(header(3'840'000)), (SizeFields{3'840'036, 3'840'000}));

  const std::vector<std::int16_t> samples = {1, -2, 0x1234};
  // Each sample is stored low byte first, and -2 appears as its two's-complement bytes. Three
  // samples make six bytes, which matches header(6).
  EXPECT_EQ(wav_file(samples), header(6) + std::string("\x01\x00\xfe\xff\x34\x12", 6));
}

TEST(WavFormat, DataSizes) {
  EXPECT_EQ(data_bytes(0), 0u);
  EXPECT_EQ(data_bytes(1'920'000), 3'840'000u);
  // 2^32 samples need 2^33 bytes, which is beyond 32 bits, so the size saturates.
  EXPECT_EQ(data_bytes(std::uint64_t{1} << 32), kMaxDataBytes);  // 37 hours and more
  // The cap plus the 36 header bytes still fits in 32 bits and lands exactly on the largest even
  // 32-bit value.
  EXPECT_EQ(kMaxDataBytes + std::uint64_t{36}, 0xffff'fffeu);

  EXPECT_EQ(data_bytes_of_length(0), 0u);
  EXPECT_EQ(data_bytes_of_length(43), 0u);
  EXPECT_EQ(data_bytes_of_length(44), 0u);
  // One byte past the header is half a sample, which counts as no data.
  EXPECT_EQ(data_bytes_of_length(45), 0u);  // half a sample
  EXPECT_EQ(data_bytes_of_length(44 + 2003), 2002u);
  EXPECT_EQ(data_bytes_of_length(std::uint64_t{1} << 33), kMaxDataBytes);
}

// Only a change outside the two size fields may make a header foreign. Trailing bytes are allowed,
// and anything shorter than 44 bytes is rejected.
TEST(WavFormat, OwnHeaderWhateverItsSizes) {
  std::string stereo = header(0);
  // Offset 22 is the channel count and offset 24 is the sample rate in the header layout.
  put_le16(stereo, 22, 2);
  std::string other_rate = header(0);
  put_le32(other_rate, 24, 44100);
  EXPECT_TRUE(is_own_header(header(SizeFields{})));
  EXPECT_TRUE(is_own_header(header(SizeFields{7, 123456})));
  EXPECT_TRUE(is_own_header(header(2) + "\x01\x02"));
  EXPECT_FALSE(is_own_header(stereo));
  EXPECT_FALSE(is_own_header(other_rate));
  EXPECT_FALSE(is_own_header(header(0).substr(0, 43)));
  EXPECT_FALSE(is_own_header("RIFX" + header(0).substr(4)));
}

class WavFileTest : public ::testing::Test {
 protected:
  // Every call writes the same x.wav, replacing whatever an earlier case left there.
  stdfs::path put(const std::string& bytes) {
    const stdfs::path path = home_.root() / "x.wav";
    EXPECT_TRUE(fs::write_file(path, bytes));
    return path;
  }
  // Opens the file read-only just for the call; the returned region holds no reference to the
  // descriptor, so closing it afterwards is harmless.
  Result<SampleRegion> samples_of(const std::string& bytes) {
    const int fd = ::open(put(bytes).c_str(), O_RDONLY | O_CLOEXEC);
    auto region = find_samples(fd);
    ::close(fd);
    return region;
  }

  platform::TempHome home_;
};

TEST_F(WavFileTest, FindSamplesTellsWhyAFileIsNotSixteenBitPcm) {
  for (const auto& rejected : record::testing::rejected_wav_files()) {
    SCOPED_TRACE(rejected.name);
    const auto region = samples_of(rejected.bytes);
    // ASSERT stops this iteration before error() would be read from a successful result.
    ASSERT_FALSE(region);
    EXPECT_EQ(region.error().text(), rejected.error);
  }
  EXPECT_EQ(samples_of(header(8) + std::string(8, '\x01')), (SampleRegion{44, 4}));
  // fstat on -1 fails with EBADF, and the system's own text is what comes back.
  EXPECT_EQ(find_samples(-1).error().text(), "Bad file descriptor");
}

TEST_F(WavFileTest, RepairSetsSizesOfOwnFilesOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    SizeRepair expected;
    // An empty after means the file must still hold exactly its original bytes.
    std::string after;  // empty: unchanged
  };
  const std::string stale = header(SizeFields{});
  const std::string body(6, '\x01');
  std::string stereo = stale;
  put_le16(stereo, 22, 2);
  // In odd_tail_dropped, 51 bytes yield 6 data bytes and the extra byte stays in the file
  // uncounted. header_only becomes RIFF 36 with data 0. too_large shrinks a declared 100 down to
  // 6. short_file reads short and is NotOwn.
  const Case cases[] = {
      {"stale_sizes", stale + body, SizeRepair::Updated, header(6) + body},
      {"odd_tail_dropped", stale + body + "\x01", SizeRepair::Updated, header(6) + body + "\x01"},
      {"header_only", stale, SizeRepair::Updated, header(0)},
      {"too_large", header(100) + body, SizeRepair::Updated, header(6) + body},
      {"already_exact", header(6) + body, SizeRepair::Unchanged, ""},
      {"stereo", stereo + body, SizeRepair::NotOwn, ""},
      {"short_file", stale.substr(0, 43), SizeRepair::NotOwn, ""},
      {"not_riff", "RIFX" + stale.substr(4) + body, SizeRepair::NotOwn, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = put(c.bytes);
    EXPECT_EQ(repair_size_fields(path), c.expected);
    EXPECT_EQ(fs::read_file(path), c.after.empty() ? c.bytes : c.after);
  }
  // A missing file fails with its display name in front of the system text.
  EXPECT_EQ(repair_size_fields(home_.root() / "missing.wav").error().text(), "missing.wav: No such file or directory");
}

}  // namespace
}  // namespace corvalen::audio
