#pragma once
// Transcribing a run's chunks in batches: the processing run and the self-test
// upload the same way and differ only in how they report each finished chunk.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/runtime.h"
#include "process/chunking.h"
#include "process/transcript.h"

namespace corvalen::process {

// Chunks uploaded at once.
inline constexpr std::size_t kBatchSize = 4;

// "{clock} 조각 받아쓰기" is put over a failed chunk's error.
inline constexpr std::string_view kChunkFailedFormat = "{} 조각 받아쓰기";

// The lines of all chunks, per source, each in chunk order.
struct Transcribed {
  std::vector<TranscriptLine> mic;
  std::vector<TranscriptLine> system;
};

// Called after each chunk transcribed, in chunk order, with the number done so
// far and the number of chunks.
using ChunkDone = std::function<void(std::size_t done, std::size_t total)>;

// Uploads `chunks` to the backend at `backend_url` (one client for all) in
// batches of kBatchSize: every upload of a batch is started on `runtime`
// before the first is awaited, and they are awaited in chunk order. The first
// failed chunk ends the transcription with kChunkFailedFormat (its offset on
// the meeting clock) over the chunk's error; an upload that ended abnormally
// ends it with the runtime's report alone. The other uploads of that batch
// finish on their own and are ignored, and no further batch starts. Blocking.
Result<Transcribed> transcribe_in_batches(runtime::Runtime& runtime, const std::string& backend_url,
                                          const std::vector<AudioChunk>& chunks, const std::string& token,
                                          const std::string& prompt, const ChunkDone& chunk_done);

}  // namespace corvalen::process
