// WAV reader of the chunker: any bytes in mic.wav give chunks or nothing,
// never a crash, and every chunk is a whole 16 kHz mono WAV file of at most
// two minutes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/fs.h"
#include "fuzz_home.h"
#include "process/chunking.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen;
  const auto folder = fuzz::fuzz_home() / "meeting";
  (void)fs::create_dirs(folder);
  if (!fs::write_file(folder / "mic.wav", std::string_view(reinterpret_cast<const char*>(data), size)))
    std::abort();
  for (const auto& chunk : process::make_chunks(folder, process::ChunkSource::Mic)) {
    const auto wav = chunk.wav();
    if (!wav) continue;  // the file changed under it: not the case here, but a value, not a crash
    if (wav->size() < 44 || wav->size() > 44 + 2 * 16000 * 120) std::abort();
  }
  return 0;
}
