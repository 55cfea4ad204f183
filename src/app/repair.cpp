#include "app/repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "core/fs.h"
#include "store/meta.h"

namespace corvalen::app {

namespace {

constexpr std::size_t kHeaderSize = 44;
// Largest even data size whose RIFF size (36 + data) still fits 32 bits.
constexpr std::uint64_t kMaxDataSize = (std::numeric_limits<std::uint32_t>::max() - 36) & ~std::uint64_t{1};

std::uint32_t read_u32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}
std::uint16_t read_u16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}
void write_u32(unsigned char* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Exactly the header our WAV writer puts down: one PCM format chunk for mono
// 16 kHz 16-bit, the data chunk right after it. The size fields may hold anything.
bool is_our_header(const unsigned char* header) {
  return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVEfmt ", 8) == 0 &&
         read_u32(header + 16) == 16 && read_u16(header + 20) == 1 && read_u16(header + 22) == 1 &&
         read_u32(header + 24) == 16000 && read_u32(header + 28) == 32000 && read_u16(header + 32) == 2 &&
         read_u16(header + 34) == 16 && std::memcmp(header + 36, "data", 4) == 0;
}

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

std::optional<std::uint64_t> repaired_seconds(const std::filesystem::path& path) {
  const auto fixed = fix_wav_sizes(path);
  if (!fixed || *fixed == WavFix::NotOurs) return std::nullopt;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size < kHeaderSize) return std::nullopt;
  return std::min<std::uint64_t>(size - kHeaderSize, kMaxDataSize) / 2 / 16000;
}

Result<WavFix> fix_wav_sizes(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return fail(fs::file_error(errno, path));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(fs::file_error(errno, path));
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) < kHeaderSize) return WavFix::NotOurs;

  std::array<unsigned char, kHeaderSize> header{};
  const ssize_t got = ::pread(fd.get(), header.data(), header.size(), 0);
  if (got < 0) return fail(fs::file_error(errno, path));
  if (static_cast<std::size_t>(got) != header.size() || !is_our_header(header.data())) return WavFix::NotOurs;

  std::uint64_t data_size = (static_cast<std::uint64_t>(info.st_size) - kHeaderSize) & ~std::uint64_t{1};
  if (data_size > kMaxDataSize) data_size = kMaxDataSize;
  const auto data32 = static_cast<std::uint32_t>(data_size);
  const auto riff32 = static_cast<std::uint32_t>(36 + data_size);
  if (read_u32(header.data() + 4) == riff32 && read_u32(header.data() + 40) == data32) return WavFix::Unchanged;

  for (const auto& [offset, value] : {std::pair<off_t, std::uint32_t>{4, riff32}, {40, data32}}) {
    unsigned char field[4];
    write_u32(field, value);
    const ssize_t written = ::pwrite(fd.get(), field, sizeof field, offset);
    if (written != static_cast<ssize_t>(sizeof field)) return fail(fs::file_error(written < 0 ? errno : EIO, path));
  }
  return WavFix::Updated;
}

void repair_interrupted_meetings() {
  for (store::Meta meta : store::list_meta()) {
    const bool recording = meta.status == store::kStatusRecording;
    if (!recording && meta.status != store::kStatusProcessing) continue;
    if (recording && store::is_valid_id(meta.id)) {
      // A missing or foreign file is simply left as it is; processing reports it later.
      const auto folder = store::meeting_dir(meta.id);
      std::optional<std::uint64_t> seconds;
      for (const auto name : {store::kMicFileName, store::kSystemFileName})
        if (const auto found = repaired_seconds(folder / name)) seconds = std::max(seconds.value_or(0), *found);
      // The stop never came to store the length; the audio on disk tells it.
      if (seconds) meta.seconds = *seconds;
    }
    meta.status = store::kStatusError;
    meta.stage = "정리 안 됨";
    meta.error = "앱이 중간에 꺼졌습니다";
    store::write_meta(meta);
  }
}

}  // namespace corvalen::app
