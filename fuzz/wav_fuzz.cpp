// WAV reader of the chunker: any bytes in mic.wav give chunks or nothing,
// never a crash. Every chunk is a whole WAV file of the module's own format:
// 44 + 2n bytes, the module's header for n samples, n between the shortest
// chunk and a full one, followed by the file's own samples from where the
// chunk starts; chunks start at whole chunk steps, in order. A file with the
// recorder's own header has its samples right after it, as many as both the
// header and the file's length allow, none dropped.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "audio/wav.h"
#include "core/fs.h"
#include "fuzz_check.h"
#include "fuzz_home.h"
#include "process/chunking.h"

namespace {

std::optional<corvalen::audio::SampleRegion> region_of(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  corvalen::fuzz::check(fd >= 0);
  auto region = corvalen::audio::find_samples(fd);
  ::close(fd);
  if (!region) return std::nullopt;
  return *region;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen;
  using fuzz::check;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto folder = fuzz::fuzz_home() / "meeting";
  (void)fs::create_dirs(folder);
  check(fs::write_file(folder / "mic.wav", input).has_value());

  const auto region = region_of(folder / "mic.wav");
  if (size >= audio::kHeaderBytes && audio::is_own_header(input.substr(0, audio::kHeaderBytes))) {
    // Worked out here from the header's data size, not by the reader.
    const std::uint64_t declared = audio::size_fields(input.substr(0, audio::kHeaderBytes)).data;
    check(region.has_value());
    check(region->start == audio::kHeaderBytes);
    check(region->samples == std::min<std::uint64_t>(declared, size - audio::kHeaderBytes) / 2);
  }

  // A file the test wrote itself can always be read: only its contents vary.
  const auto chunks = process::make_chunks(folder, process::ChunkSource::Mic);
  check(chunks.has_value());
  if (!region) check(chunks->empty());
  double previous_offset = -1.0;
  for (const auto& chunk : *chunks) {
    const std::size_t n = chunk.sample_count();
    const double step = chunk.offset() / (process::kChunkSamples / double(audio::kSampleRate));
    check(step == std::floor(step) && chunk.offset() > previous_offset);
    previous_offset = chunk.offset();
    const auto first = static_cast<std::uint64_t>(step) * process::kChunkSamples;
    check(n >= process::kMinChunkSamples && n <= process::kChunkSamples);
    // Every sample of its stretch up to the end of the file, or a full chunk.
    check(first + n <= region->samples);
    check(n == std::min<std::uint64_t>(process::kChunkSamples, region->samples - first));

    const auto wav = chunk.wav();
    check(wav.has_value());  // the file did not change under it
    check(wav->size() == audio::kHeaderBytes + 2 * n);
    check(std::string_view(*wav).substr(0, audio::kHeaderBytes) == audio::header(audio::data_bytes(n)));
    check(std::string_view(*wav).substr(audio::kHeaderBytes) == input.substr(region->start + 2 * first, 2 * n));
  }
  return 0;
}
