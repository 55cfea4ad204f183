#include "record/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>

#include "core/fs.h"

namespace corvalen::record {

namespace {

// The file output is our own: the header must hold sizes 0 until the first
// update and be rewritten exactly every 80000 samples, which a WAV library's
// own header handling does not promise.
constexpr std::size_t kBufferBytes = 8192;
constexpr std::size_t kInitialSampleRoom = 4096;

}  // namespace

std::int16_t to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

MonoResampler::MonoResampler(std::uint16_t channels, std::uint32_t rate)
    : channels_(channels == 0 ? 1 : channels),
      step_(static_cast<double>(rate == 0 ? audio::kSampleRate : rate) / audio::kSampleRate),
      // Averaging emits the first sample after step frames; interpolation
      // emits one at the very first frame.
      next_(step_ >= 1.0 ? step_ : 0.0) {}

void MonoResampler::convert(std::span<const float> block, std::vector<std::int16_t>& out) {
  if (step_ >= 1.0)
    average(block, out);
  else
    interpolate(block, out);
}

namespace {

// Walks the block frame by frame (the last frame may be short) and calls
// `on_frame` with each frame's mean.
template <typename OnFrame>
void for_each_frame(std::span<const float> block, std::uint16_t channels, OnFrame&& on_frame) {
  const float* sample = block.data();
  std::size_t left = block.size();
  if (channels == 1) {
    for (; left > 0; --left) on_frame(*sample++);
    return;
  }
  while (left > 0) {
    const std::size_t count = std::min<std::size_t>(channels, left);
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += sample[i];
    on_frame(sum / static_cast<float>(count));
    sample += count;
    left -= count;
  }
}

}  // namespace

void MonoResampler::average(std::span<const float> block, std::vector<std::int16_t>& out) {
  for_each_frame(block, channels_, [&](float mono) {
    acc_ += mono;
    n_ += 1;
    pos_ += 1;
    if (pos_ >= next_) {
      out.push_back(to_pcm16(acc_ / static_cast<float>(n_)));
      next_ += step_;
      acc_ = 0;
      n_ = 0;
    }
  });
}

void MonoResampler::interpolate(std::span<const float> block, std::vector<std::int16_t>& out) {
  // Output sample k lies at input frame k × step; it is due once the frame at
  // or after it has arrived, and lies between that frame and the one before.
  for_each_frame(block, channels_, [&](float mono) {
    const double frame = pos_;
    if (frame == 0) previous_ = mono;
    while (next_ <= frame) {
      const auto fraction = static_cast<float>(next_ - (frame - 1));
      out.push_back(to_pcm16(previous_ + (mono - previous_) * fraction));
      next_ += step_;
    }
    previous_ = mono;
    pos_ += 1;
  });
}

MonoWavWriter::MonoWavWriter(int fd, std::uint16_t channels, std::uint32_t rate) : fd_(fd), resampler_(channels, rate) {
  samples_.reserve(kInitialSampleRoom);
  buffer_.reserve(kBufferBytes);
}

MonoWavWriter::MonoWavWriter(MonoWavWriter&& other) noexcept
    : fd_(other.fd_),
      resampler_(other.resampler_),
      samples_(std::move(other.samples_)),
      buffer_(std::move(other.buffer_)),
      stored_(other.stored_),
      since_update_(other.since_update_) {
  other.fd_ = -1;
}

MonoWavWriter::~MonoWavWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<MonoWavWriter> MonoWavWriter::create(const std::filesystem::path& path, std::uint16_t channels,
                                            std::uint32_t rate) {
  // Always a new file, the user's alone: never one that was there before,
  // nor the target of a planted symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fs::kPrivateFileMode);
  if (fd < 0) return fail(errno_error(errno));
  MonoWavWriter writer(fd, channels, rate);
  const std::string header = audio::header(audio::SizeFields{});
  TRY_VOID(writer.append(header.data(), header.size()));
  // On disk at once rather than with the first 8 KB of samples: a file cut
  // off by a crash before then still is a WAV file (of no samples).
  TRY_VOID(writer.flush());
  return writer;
}

Result<std::size_t> MonoWavWriter::write(std::span<const float> block) {
  samples_.clear();
  resampler_.convert(block, samples_);
  if (samples_.empty()) return 0;
  static_assert(std::endian::native == std::endian::little, "samples are stored as they lie in memory");
  TRY_VOID(append(samples_.data(), samples_.size() * sizeof(std::int16_t)));
  stored_ += samples_.size();
  since_update_ += static_cast<std::uint32_t>(samples_.size());
  if (since_update_ >= kHeaderUpdateSamples) {
    TRY_VOID(update_header());
    since_update_ = 0;
  }
  return samples_.size();
}

Result<std::size_t> MonoWavWriter::write_silence(std::uint64_t frames) {
  // In pieces of bounded size: a device gone for an hour is an hour of silence.
  constexpr std::uint64_t kFramesPerPiece = 4096;
  const std::size_t channels = resampler_.channels();
  if (frames > 0 && silence_.empty()) silence_.assign(kFramesPerPiece * channels, 0.0f);
  std::size_t stored = 0;
  while (frames > 0) {
    const std::uint64_t piece = std::min(frames, kFramesPerPiece);
    stored += TRY(write(std::span<const float>(silence_.data(), piece * channels)));
    frames -= piece;
  }
  return stored;
}

void MonoWavWriter::salvage_header() {
  // No further flush: after a failed write the buffer's head may be on disk
  // already, and the medium refuses more anyway.
  if (fd_ < 0) return;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || info.st_size < static_cast<off_t>(audio::kHeaderBytes)) return;
  (void)audio::write_size_fields(fd_, audio::data_bytes_of_length(static_cast<std::uint64_t>(info.st_size)));
}

Result<void> MonoWavWriter::sync() {
  TRY_VOID(update_header());
  if (::fsync(fd_) != 0) return fail(errno_error(errno));
  return {};
}

Result<void> MonoWavWriter::finish() {
  TRY_VOID(update_header());
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(errno_error(errno));
  return {};
}

Result<void> MonoWavWriter::append(const void* bytes, std::size_t size) {
  const char* data = static_cast<const char*>(bytes);
  while (size > 0) {
    if (buffer_.size() == kBufferBytes) TRY_VOID(flush());
    const std::size_t take = std::min(size, kBufferBytes - buffer_.size());
    buffer_.insert(buffer_.end(), data, data + take);
    data += take;
    size -= take;
  }
  return {};
}

Result<void> MonoWavWriter::flush() {
  TRY_VOID(fs::write_all(fd_, std::string_view(buffer_.data(), buffer_.size())));
  buffer_.clear();
  return {};
}

Result<void> MonoWavWriter::update_header() {
  TRY_VOID(flush());
  return audio::write_size_fields(fd_, audio::data_bytes(stored_));
}

std::string write_failure_text(const Error& error) {
  // The innermost cause is the system's text for the failed call (errno_error).
  const std::string& cause = error.chain().back();
  const bool no_space = cause == errno_text(ENOSPC) || cause == errno_text(EDQUOT);
  return std::string(no_space ? "저장 공간이 없음: " : "파일 쓰기: ") + error.text();
}

Result<void> run_writer(SampleReceiver queue, const std::filesystem::path& path, std::uint16_t channels,
                        std::uint32_t rate, std::atomic<std::uint64_t>& samples_written,
                        std::atomic<std::uint64_t>* synced) {
  // The user knows the file by its name ("mic.wav: No space left on device").
  const std::string name = fs::display_name(path);
  auto writer = TRY_CONTEXT(name, MonoWavWriter::create(path, channels, rate));
  auto store = [&writer](const SampleBlock& block) -> Result<std::size_t> {
    const std::size_t silence = TRY(writer.write_silence(block.gap_frames()));
    const std::size_t samples = TRY(writer.write(block.samples()));
    if (block.sync()) TRY_VOID(writer.sync());
    return silence + samples;
  };
  while (const SampleBlock* block = queue.receive()) {
    const auto stored = store(*block);
    if (!stored) {
      writer.salvage_header();
      return fail(stored.error().context(name));
    }
    samples_written.fetch_add(*stored, std::memory_order_relaxed);
    if (block->sync() && synced) {
      synced->fetch_add(1, std::memory_order_release);
      synced->notify_all();
    }
  }
  auto finished = writer.finish();
  if (!finished) {
    writer.salvage_header();
    return fail(std::move(finished).error().context(name));
  }
  return {};
}

}  // namespace corvalen::record
