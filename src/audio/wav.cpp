/*
 * Builds, reads and mends the program's single WAV layout. Little-endian byte helpers write and
 * read header fields. header(SizeFields) lays out the whole 44-byte header, and is_own_header
 * reuses it as a template whose only variable parts are the two size fields. find_samples walks
 * the RIFF chunks of any WAV file through read_exactly to locate the sample bytes.
 * write_size_fields and repair_size_fields rewrite the size fields in place from the file's
 * length; repair holds its descriptor in an owning Fd, so it is closed on every return path.
 */
#include "audio/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/fs.h"

namespace corvalen::audio {

// Samples are copied as they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

// Low byte first, the order of every header field: 16 becomes the bytes 0x10, 0x00.
void put_u16(char* out, std::uint16_t value) {
  out[0] = static_cast<char>(value & 0xff);
  out[1] = static_cast<char>(value >> 8);
}

// Byte i takes bits 8*i to 8*i+7, so the least significant byte lands at out[0].
void put_u32(char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Going through unsigned char keeps bytes above 0x7f from being sign-extended before they are
// shifted and combined.
std::uint16_t get_u16(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

// Each byte is widened to uint32_t before shifting, so the top byte shifted by 24 stays in
// unsigned range.
std::uint32_t get_u32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// Reads exactly `size` bytes at `offset`; a file that ends before has a cut header.
Result<void> read_exactly(int fd, char* out, std::size_t size, std::uint64_t offset) {
  // read_at reports how many bytes it got, and a short count (end of file) becomes the cut-header
  // failure. I/O errors pass up unchanged through TRY.
  if (TRY(fs::read_at(fd, out, size, offset)) != size) return fail("WAV 헤더가 잘렸습니다");
  return {};
}

Result<void> write_u32_at(int fd, std::uint32_t value, std::size_t offset) {
  char bytes[4];
  put_u32(bytes, value);
  return fs::write_all(fd, std::string_view(bytes, sizeof bytes), offset);
}

// Owns one descriptor and closes it on destruction only when it is non-negative. Copying is
// deleted so the close happens exactly once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Two bytes per sample, clamped in 64 bits before narrowing, so huge counts saturate instead of
// wrapping: 1'920'000 samples give 3'840'000, and 2^32 samples give kMaxDataBytes.
std::uint32_t data_bytes(std::uint64_t samples) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(2 * samples, kMaxDataBytes));
}

std::uint32_t data_bytes_of_length(std::uint64_t file_length) {
  // A file no longer than the header holds no samples. The guard also keeps the subtraction below
  // from underflowing.
  if (file_length < kHeaderBytes) return 0;
  // The division drops an odd trailing byte: 44 + 2003 bytes give 1001 samples, which is 2002 data
  // bytes.
  return data_bytes((file_length - kHeaderBytes) / 2);
}

std::string header(SizeFields sizes) {
  // Zero-filled at full length, so each field below is written into place at its fixed offset.
  std::string out(kHeaderBytes, '\0');
  char* h = out.data();
  std::memcpy(h, "RIFF", 4);
  put_u32(h + kRiffSizeAt, sizes.riff);
  // The form type and the format chunk id sit next to each other, so one 8-byte copy writes both.
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);  // format chunk size
  put_u16(h + 20, 1);   // integer PCM
  put_u16(h + 22, 1);   // mono
  put_u32(h + 24, kSampleRate);
  put_u32(h + 28, kSampleRate * 2);  // bytes per second
  put_u16(h + 32, 2);                // bytes per frame
  put_u16(h + 34, 16);               // bits per sample
  std::memcpy(h + 36, "data", 4);
  put_u32(h + kDataSizeAt, sizes.data);
  return out;
}

// The RIFF size counts everything after its own field: the 36 remaining header bytes plus the
// data. header(6) therefore has a RIFF size of 42.
std::string header(std::uint32_t data_bytes) { return header(SizeFields{36 + data_bytes, data_bytes}); }

std::string wav_file(std::span<const std::int16_t> samples) {
  // The header takes the capped data size while the body holds every sample. The memcpy relies on
  // native order being little-endian, which the static_assert enforces.
  std::string out = header(data_bytes(samples.size()));
  out.resize(kHeaderBytes + 2 * samples.size());
  std::memcpy(out.data() + kHeaderBytes, samples.data(), 2 * samples.size());
  return out;
}

// No length check is made; the caller must pass at least kHeaderBytes bytes.
SizeFields size_fields(std::string_view header) {
  return {get_u32(header.data() + kRiffSizeAt), get_u32(header.data() + kDataSizeAt)};
}

// Compares bytes 0–3 and 8–39 with a header built with zero sizes. The RIFF size at 4–7, the data
// size at 40–43 and any bytes past 44 are ignored, so header(2) followed by two sample bytes still
// matches.
bool is_own_header(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes) return false;
  // Everything but the two size fields is fixed.
  const std::string own = header(SizeFields{});
  return bytes.substr(0, kRiffSizeAt) == std::string_view(own).substr(0, kRiffSizeAt) &&
         bytes.substr(kRiffSizeAt + 4, kDataSizeAt - kRiffSizeAt - 4) ==
             std::string_view(own).substr(kRiffSizeAt + 4, kDataSizeAt - kRiffSizeAt - 4);
}

// The file size is taken first so that the data chunk can later be clamped to the bytes actually
// present.
Result<SampleRegion> find_samples(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno_error(errno));
  const auto file_size = static_cast<std::uint64_t>(info.st_size);

  char riff[12];
  TRY_VOID(read_exactly(fd, riff, sizeof riff, 0));
  // Only the chunk id at 0 and the form type at 8 are checked; the RIFF size at 4 is skipped.
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return fail("RIFF WAVE 파일이 아닙니다");

  bool have_format = false;
  // Chunks start right after the 12-byte RIFF header. Each has an 8-byte head (a 4-byte id and a
  // u32 body size) followed by its body.
  std::uint64_t pos = 12;
  for (;;) {
    char head[8];
    // A chunk list that reaches end of file without a data chunk fails here with the cut-header
    // text. This is also what ends the loop for such files.
    TRY_VOID(read_exactly(fd, head, sizeof head, pos));
    const std::uint32_t size = get_u32(head + 4);
    const std::uint64_t body = pos + 8;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      char format[16];
      // The body must hold the 16 standard fields. Longer format bodies are accepted, and their
      // extra bytes are skipped when pos advances.
      if (size < sizeof format) return fail("WAV 형식 정보가 짧습니다");
      TRY_VOID(read_exactly(fd, format, sizeof format, body));
      // Within the format body: the tag is at 0, the channel count at 2 and the bits per sample at
      // 14. The rate at 4 is not read.
      const std::uint16_t tag = get_u16(format);
      const std::uint16_t channels = get_u16(format + 2);
      const std::uint16_t bits = get_u16(format + 14);
      if (tag != 1 || bits != 16) return fail("16비트 정수 PCM이 아닙니다");
      if (channels == 0) return fail("WAV 채널 수가 0입니다");
      have_format = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      // A data chunk met before any format chunk is rejected instead of being read blind.
      if (!have_format) return fail("WAV 형식 정보가 data보다 뒤에 있습니다");
      // Samples beyond the declared length are not read; missing ones are
      // simply not there.
      const std::uint64_t present = file_size > body ? file_size - body : 0;
      return SampleRegion{body, std::min<std::uint64_t>(size, present) / 2};
    }
    // RIFF pads odd chunk bodies to even length: a 3-byte chunk at pos 12 puts the next head at 20
    // + 3 + 1 = 24.
    pos = body + size + (size & 1);
  }
}

// Two separate 4-byte writes, RIFF size first. TRY_VOID returns at the first failure.
Result<void> write_size_fields(int fd, std::uint32_t data_bytes) {
  TRY_VOID(write_u32_at(fd, 36 + data_bytes, kRiffSizeAt));
  TRY_VOID(write_u32_at(fd, data_bytes, kDataSizeAt));
  return {};
}

namespace {

// Anything that is not a regular file is reported NotOwn without being read.
Result<SizeRepair> repair_open_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno_error(errno));
  if (!S_ISREG(info.st_mode)) return SizeRepair::NotOwn;

  std::string head(kHeaderBytes, '\0');
  // A short read (a file under 44 bytes) or a foreign header leaves the file untouched as NotOwn,
  // while real read errors still fail.
  if (TRY(fs::read_at(fd, head.data(), head.size(), 0)) != head.size() || !is_own_header(head))
    return SizeRepair::NotOwn;

  // The data size comes from the file's length alone: a 50-byte file gives 6 data bytes and a RIFF
  // size of 42.
  const std::uint32_t data = data_bytes_of_length(static_cast<std::uint64_t>(info.st_size));
  // Nothing is written when both fields already match, so an exact file is reported Unchanged and
  // not modified.
  if (size_fields(head) == SizeFields{36 + data, data}) return SizeRepair::Unchanged;
  TRY_VOID(write_size_fields(fd, data));
  return SizeRepair::Updated;
}

}  // namespace

Result<SizeRepair> repair_size_fields(const std::filesystem::path& path) {
  // Opened read-write because the repair may rewrite the header. Fd closes the descriptor on every
  // return, including the TRY failure paths.
  Fd fd(TRY(fs::open_regular_file(path, O_RDWR)));
  auto repaired = repair_open_file(fd.get());
  // Read and write failures get the file's display name as context, e.g. "missing.wav: No such
  // file or directory".
  if (!repaired) return fail(std::move(repaired).error().context(fs::display_name(path)));
  return repaired;
}

}  // namespace corvalen::audio
