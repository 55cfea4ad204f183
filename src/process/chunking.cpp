#include "process/chunking.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <optional>

#include "core/fs.h"
#include "store/meeting_files.h"

namespace corvalen::process {

// Samples are read straight into int16_t buffers.
static_assert(std::endian::native == std::endian::little);

struct AudioChunk::Recording {
  Recording(int fd, std::string name) : fd(fd), name(std::move(name)) {}
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  ~Recording() { ::close(fd); }

  int fd;
  std::string name;  // "mic.wav" or "system.wav", for error messages
};

namespace {

// Exact: each square is at most 2^30 and a chunk has fewer than 2^23 samples,
// so the sum stays below 2^53 and equals the sum taken in 64-bit floats.
// Four accumulators let the additions overlap.
std::uint64_t sum_of_squares(const std::int16_t* samples, std::size_t count) {
  std::uint64_t sums[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      const std::int64_t s = samples[i + lane];
      sums[lane] += static_cast<std::uint64_t>(s * s);
    }
  }
  for (; i < count; ++i) {
    const std::int64_t s = samples[i];
    sums[0] += static_cast<std::uint64_t>(s * s);
  }
  return sums[0] + sums[1] + sums[2] + sums[3];
}

bool loud_enough(std::uint64_t sum, std::size_t count) {
  return std::sqrt(static_cast<double>(sum) / static_cast<double>(count)) >= kSilenceRms;
}

}  // namespace

AudioChunk AudioChunk::from_wav(std::string wav, double offset, ChunkSource source) {
  AudioChunk chunk;
  chunk.samples_ = wav.size() > audio::kHeaderBytes ? (wav.size() - audio::kHeaderBytes) / 2 : 0;
  chunk.bytes_ = std::make_shared<const std::string>(std::move(wav));
  chunk.offset_ = offset;
  chunk.is_system_ = source == ChunkSource::System;
  return chunk;
}

Result<std::string> AudioChunk::wav() const {
  if (bytes_) return *bytes_;

  std::string bytes = audio::header(audio::data_bytes(samples_));
  bytes.resize(audio::kHeaderBytes + 2 * samples_);
  char* samples = bytes.data() + audio::kHeaderBytes;
  const std::size_t got =
      TRY_CONTEXT(recording_->name, fs::read_at(recording_->fd, samples, 2 * samples_, file_offset_));
  if (got != 2 * samples_ ||
      sum_of_squares(reinterpret_cast<const std::int16_t*>(samples), samples_) != sum_of_squares_) {
    return fail(Error("녹음 파일이 바뀌었습니다").context(recording_->name));
  }
  return bytes;
}

Result<std::vector<AudioChunk>> make_chunks(const std::filesystem::path& folder, ChunkSource source) {
  const auto which = source == ChunkSource::System ? store::RecordingSource::System : store::RecordingSource::Mic;
  // No recording there is no audio; a recording that is there but cannot be
  // read must not pass for silence.
  const std::optional<int> opened = TRY(store::open_recording(folder, which));
  if (!opened) return std::vector<AudioChunk>();
  const int fd = *opened;
  const auto recording =
      std::make_shared<const AudioChunk::Recording>(fd, std::string(store::recording_file_name(which)));

  // Why a file is no WAV file is of no use to anyone here: it just yields no chunks.
  const auto region = audio::find_samples(fd);
  if (!region || region->samples == 0) return std::vector<AudioChunk>();
  ::posix_fadvise(fd, static_cast<off_t>(region->start), static_cast<off_t>(2 * region->samples),
                  POSIX_FADV_SEQUENTIAL);

  // One chunk's samples at a time: the whole file is never in memory.
  std::vector<std::int16_t> buffer(std::min<std::uint64_t>(region->samples, kChunkSamples));
  std::vector<AudioChunk> chunks;
  std::uint64_t total = region->samples;
  for (std::uint64_t position = 0, index = 0; position < total; ++index) {
    const std::uint64_t remaining = total - position;
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkSamples));
    const std::uint64_t file_offset = region->start + 2 * position;
    const auto got = fs::read_at(fd, buffer.data(), 2 * count, file_offset);
    if (!got) return fail(std::move(got).error().context(recording->name));
    const std::size_t delivered = *got / 2;
    if (delivered < count) {
      // The file ended early: the samples read so far are all there is.
      total = position + delivered;
      count = delivered;
      if (count == 0) break;
    }
    const std::uint64_t sum = sum_of_squares(buffer.data(), count);
    if (total - position >= kMinChunkSamples && loud_enough(sum, count)) {
      AudioChunk chunk;
      chunk.recording_ = recording;
      chunk.file_offset_ = file_offset;
      chunk.sum_of_squares_ = sum;
      chunk.samples_ = count;
      chunk.offset_ = static_cast<double>(index * kChunkSamples) / static_cast<double>(audio::kSampleRate);
      chunk.is_system_ = source == ChunkSource::System;
      chunks.push_back(std::move(chunk));
    }
    position += count;
  }
  return chunks;
}

Result<std::vector<AudioChunk>> make_meeting_chunks(const std::filesystem::path& folder) {
  std::vector<AudioChunk> chunks = TRY(make_chunks(folder, ChunkSource::Mic));
  std::vector<AudioChunk> system = TRY(make_chunks(folder, ChunkSource::System));
  chunks.insert(chunks.end(), std::make_move_iterator(system.begin()), std::make_move_iterator(system.end()));
  return chunks;
}

}  // namespace corvalen::process
