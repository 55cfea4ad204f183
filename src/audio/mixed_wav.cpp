/*
 * Presents several WAV tracks as one mixed file without copying them. `open()` keeps each track's
 * descriptor and sample region in a shared, const Track. Each `read()` builds the requested range
 * on demand: it makes the header, reads only the covering samples from every track by position,
 * sums them in 32 bits, clips them and encodes them little-endian. Copies of a MixedWav share the
 * same Tracks, and each descriptor closes with its last owner.
 */
#include "audio/mixed_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "audio/wav.h"
#include "core/fs.h"

namespace corvalen::audio {

// `region` is where the 16-bit samples lie in the file. `fd` is owned and closed by the
// destructor.
struct MixedWav::Track {
  int fd = -1;
  SampleRegion region;
  std::filesystem::path path;

  ~Track() {
    if (fd >= 0) ::close(fd);
  }

  // Adds the samples [first, first + out.size()) of this track to `out`
  // (samples past the track's end add nothing).
  Result<void> add_to(std::span<std::int32_t> out, std::uint64_t first) const {
    if (first >= region.samples) return {};
    // For example, with a 5-sample track, first = 3 and a 4-sample `out`, only 2 samples are read.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), region.samples - first));
    std::string bytes(count * 2, '\0');
    // A file that shrank since it was opened reads short: silence from there.
    const std::size_t done =
        TRY_CONTEXT(fs::display_name(path), fs::read_at(fd, bytes.data(), bytes.size(), region.start + first * 2));
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // Only whole samples that were actually read are added; a trailing odd byte is ignored.
    for (std::size_t i = 0; i < done / 2; ++i)
      out[i] += static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
    return {};
  }
};

namespace {

// For example, 30000 + 10000 becomes 32767, and -30000 - 10000 becomes -32768.
std::int16_t clip(std::int32_t sum) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(sum, std::numeric_limits<std::int16_t>::min(),
                                                            std::numeric_limits<std::int16_t>::max()));
}

}  // namespace

MixedWav::MixedWav(std::vector<std::shared_ptr<const Track>> tracks) : tracks_(std::move(tracks)) {
  for (const auto& track : tracks_) samples_ = std::max(samples_, track->region.samples);
  // Capped so the data byte count never exceeds kMaxDataBytes; the header takes it as 32 bits.
  samples_ = std::min<std::uint64_t>(samples_, kMaxDataBytes / 2);
}

Result<MixedWav> MixedWav::open(std::span<const std::filesystem::path> paths) {
  std::vector<std::shared_ptr<const Track>> tracks;
  // This error is returned only when `paths` is empty.
  Error last("no track");
  for (const auto& path : paths) {
    auto opened = fs::open_regular_file(path);
    if (!opened) {
      last = std::move(opened).error();
      continue;
    }
    auto track = std::make_shared<Track>();
    // The descriptor is owned by the Track at once, so a track dropped on a failing `find_samples`
    // closes it.
    track->fd = *opened;
    track->path = path;
    auto region = find_samples(track->fd);
    if (!region) {
      last = region.error().context(fs::display_name(path));
      continue;
    }
    track->region = *region;
    tracks.push_back(std::move(track));
  }
  if (tracks.empty()) return fail(std::move(last));
  return MixedWav(std::move(tracks));
}

std::uint64_t MixedWav::size() const { return kHeaderBytes + samples_ * 2; }

Result<std::string> MixedWav::read(std::uint64_t offset, std::size_t length) const {
  const std::uint64_t end = std::min<std::uint64_t>(size(), offset + length);
  // An offset at or past the end yields an empty string, not a failure.
  if (offset >= end) return std::string();
  std::string out;
  out.reserve(static_cast<std::size_t>(end - offset));
  if (offset < kHeaderBytes) {
    const std::string head = header(static_cast<std::uint32_t>(samples_ * 2));
    out.append(head, static_cast<std::size_t>(offset), static_cast<std::size_t>(std::min(end, kHeaderBytes) - offset));
  }
  if (end <= kHeaderBytes) return out;

  // Whole samples covering the byte range; a range may start or end inside one.
  const std::uint64_t from = std::max(offset, kHeaderBytes) - kHeaderBytes;
  const std::uint64_t to = end - kHeaderBytes;
  const std::uint64_t first = from / 2;
  // `first` rounds down and `last` rounds up. For offset 45 and length 4, from = 1 and to = 5, so
  // samples 0 to 2 are mixed and 4 bytes are taken starting from byte 1.
  const std::uint64_t last = (to + 1) / 2;
  std::vector<std::int32_t> sums(static_cast<std::size_t>(last - first), 0);
  for (const auto& track : tracks_) TRY_VOID(track->add_to(sums, first));
  std::string mixed(sums.size() * 2, '\0');
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const auto sample = static_cast<std::uint16_t>(clip(sums[i]));
    mixed[2 * i] = static_cast<char>(sample & 0xff);
    mixed[2 * i + 1] = static_cast<char>(sample >> 8);
  }
  // The skip into the first sample is either 0 or 1 byte.
  out.append(mixed, static_cast<std::size_t>(from - first * 2), static_cast<std::size_t>(to - from));
  return out;
}

}  // namespace corvalen::audio
