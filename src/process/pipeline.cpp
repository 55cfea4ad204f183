/*
 * Runs one meeting from glossary to minutes. It fetches the shared glossary, lets the hooks shape
 * the term list, and cuts the recordings into chunks. The chunks are transcribed in batches with a
 * prompt built from the terms. The two speaker streams are merged into a transcript, and the
 * backend is asked for minutes. The hooks are called in a fixed order, start or transcript may end
 * the run early with success, and a failed chunking, upload or summary returns the failing step
 * instead.
 */
#include "process/pipeline.h"

#include <utility>

#include "backend/backend.h"
#include "process/batches.h"
#include "process/chunking.h"
#include "process/glossary.h"
#include "process/shared_glossary.h"
#include "process/summarize.h"

namespace corvalen::process {

std::expected<void, PipelineFailure> run_pipeline(runtime::Runtime& runtime, const std::string& backend_url,
                                                  const std::string& token, const std::filesystem::path& folder,
                                                  PipelineHooks& hooks) {
  // The same term list feeds the prompt, which is capped, and the minutes request, which gets it
  // whole.
  const std::vector<std::string> terms = hooks.terms(fetch_shared_glossary(backend::BackendClient(backend_url), token));
  if (hooks.start() == Next::Stop) return {};

  const std::string prompt = build_prompt(terms);
  // A recording that cannot be read fails the run by its name, never as "nothing heard".
  auto made = make_meeting_chunks(folder);
  if (!made) return std::unexpected(PipelineFailure{PipelineStep::Transcribe, std::move(made).error()});
  std::vector<AudioChunk> chunks = std::move(*made);
  // Reported even when there are no chunks, so progress always starts at zero.
  hooks.chunks_done(0, chunks.size());

  Transcribed transcribed;
  // With no chunks nothing is uploaded, and both streams stay empty, giving an empty transcript.
  if (!chunks.empty()) {
    auto result = transcribe_in_batches(runtime, backend_url, chunks, token, prompt,
                                        [&](std::size_t done, std::size_t total) { hooks.chunks_done(done, total); });
    if (!result) return std::unexpected(PipelineFailure{PipelineStep::Transcribe, std::move(result).error()});
    transcribed = std::move(*result);
  }
  // The audio is not needed any more; the minutes can take a while.
  chunks.clear();

  const auto lines = merge_speakers(std::move(transcribed.mic), std::move(transcribed.system));
  const std::string transcript = format_transcript(lines);
  if (hooks.transcript(lines, transcript) == Next::Stop) return {};

  // Asked only after the transcript hook has let the run go on.
  const MinutesRequest request = hooks.minutes_request();
  auto minutes = summarize(backend::BackendClient(backend_url), token, transcript, request.title, request.date, terms,
                           request.previous);
  if (!minutes) return std::unexpected(PipelineFailure{PipelineStep::Summarize, std::move(minutes).error()});
  hooks.minutes(std::move(*minutes));
  return {};
}

}  // namespace corvalen::process
