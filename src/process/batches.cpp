/*
 * Uploads a meeting's chunks a batch at a time through one shared backend client, then sorts each
 * chunk's transcript lines into the mic or system list of the result. A batch's futures are joined
 * in chunk order, so lines and progress calls follow chunk order whatever order the uploads finish
 * in.
 */
#include "process/batches.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "backend/backend.h"
#include "process/transcribe.h"

namespace corvalen::process {

Result<Transcribed> transcribe_in_batches(runtime::Runtime& runtime, const std::string& backend_url,
                                          const std::vector<AudioChunk>& chunks, const std::string& token,
                                          const std::string& prompt, const ChunkDone& chunk_done) {
  const auto client = std::make_shared<const backend::BackendClient>(backend_url);
  Transcribed out;
  std::size_t done = 0;
  for (std::size_t first = 0; first < chunks.size(); first += kBatchSize) {
    // For 10 chunks the batches are [0,4), [4,8) and [8,10).
    const std::size_t end = std::min(first + kBatchSize, chunks.size());
    std::vector<runtime::Future<Result<std::vector<TranscriptLine>>>> uploads;
    for (std::size_t i = first; i < end; ++i) {
      uploads.push_back(transcribe_chunk(runtime, client, token, prompt, chunks[i]));
    }
    for (std::size_t i = first; i < end; ++i) {
      // The outer result is the runtime's join of the task; the inner one is the chunk's own
      // transcription, and only that one gets the clock prefix.
      auto joined = uploads[i - first].get();
      if (!joined) return fail(std::move(joined).error());
      if (!*joined) {
        return fail(std::move(*joined).error().context(
            fmt::format(fmt::runtime(kChunkFailedFormat), format_clock(chunks[i].offset()))));
      }
      auto& target = chunks[i].is_system() ? out.system : out.mic;
      for (auto& line : **joined) target.push_back(std::move(line));
      ++done;
      chunk_done(done, chunks.size());
    }
  }
  return out;
}

}  // namespace corvalen::process
