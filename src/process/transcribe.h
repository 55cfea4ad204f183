#pragma once
// Uploading one chunk for Korean speech-to-text, with retries, and turning
// the answer into transcript lines on the meeting's time line.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.h"
#include "core/error.h"
#include "core/runtime.h"
#include "process/chunking.h"
#include "process/transcript.h"
#include "store/meta.h"

namespace corvalen::process {

// Uploads per chunk, and the pause before attempt n + 1 (n = attempts made so far).
inline constexpr int kMaxAttempts = 3;
inline constexpr std::chrono::seconds retry_pause(int attempts_made) { return std::chrono::seconds(2 * attempts_made); }

// The answer to a 401: the stored token is void. Its error carries
// store::kSignedOutCode, which the run stores as the meeting's error code.
inline constexpr std::string_view kSignedOutMessage = store::kSignedOutError;

// Decodes a transcription answer: a JSON object whose optional `segments` is an
// array of objects with `start` and `end` (numbers) and `text` (string), all
// required; other members are ignored. Each text is one line
// (unicode::clean_text for a line: line breaks become spaces, other controls
// and bidirectional overrides go). The error is the decoder's text
// ("segments[1]: member \"start\" is missing").
Result<std::vector<Seg>> parse_transcribe_out(std::string_view body);

// The lines of a chunk's segments: hallucinations dropped, text untouched,
// times moved by the chunk's offset, speaker by the chunk's source.
std::vector<TranscriptLine> place_segments(const std::vector<Seg>& segments, const AudioChunk& chunk);

// POST /transcribe?lang=ko&prompt={prompt} with the chunk's WAV in base64
// (made once, when the first attempt starts), up to kMaxAttempts times.
//   - no answer, or a status other than 2xx/401 ("서버 {status text}: {body}"):
//     tried again after retry_pause; after the last attempt its error is the result;
//   - 401: kSignedOutMessage (code store::kSignedOutCode) at once;
//   - 2xx with a body that cannot be read or decoded: that error at once;
//   - 2xx: place_segments of the answer (possibly empty);
//   - the chunk's audio cannot be read back: that error, nothing sent.
// Each attempt runs on a worker of `runtime`; the pauses keep no thread. The
// future completes with the lines or the chunk's error (the inner Result); an
// outer error is the runtime's report of an attempt that ended abnormally.
// `client` is shared with the other uploads of the run and kept alive by the
// call until it ends.
runtime::Future<Result<std::vector<TranscriptLine>>> transcribe_chunk(
    runtime::Runtime& runtime, std::shared_ptr<const backend::BackendClient> client, std::string token,
    std::string prompt, AudioChunk chunk);

}  // namespace corvalen::process
