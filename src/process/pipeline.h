#pragma once
// The steps from the glossary to the minutes, shared by the processing run
// and the self-test: shared glossary, term list, prompt, chunks (microphone
// first), uploads in batches, merge, transcript, minutes request. What the two
// do differently (their term list, where progress and results go, what ends a
// run early) is a PipelineHooks of their own.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/runtime.h"
#include "process/minutes.h"
#include "process/transcript.h"

namespace corvalen::process {

// Whether the pipeline goes on after a hook.
enum class Next { Continue, Stop };

// The meeting the minutes are asked for.
struct MinutesRequest {
  std::string title;
  std::string date;
  std::optional<PreviousMeeting> previous;
};

// The caller's side of one pipeline run; called on the pipeline's thread, in
// the order listed.
class PipelineHooks {
 public:
  virtual ~PipelineHooks() = default;
  // The run's term list, from the shared glossary as fetched (empty when the
  // backend did not give it).
  virtual std::vector<std::string> terms(std::vector<std::string> shared) = 0;
  // Once the terms are known, before any chunk is cut; Stop ends the run
  // there, with success.
  virtual Next start() = 0;
  // With 0 and the number of chunks once they are cut (also when there are
  // none), then after each chunk transcribed, in chunk order.
  virtual void chunks_done(std::size_t done, std::size_t total) = 0;
  // The merged lines and their text (format_transcript; empty when nothing
  // was heard); Stop ends the run there, with success.
  virtual Next transcript(const std::vector<TranscriptLine>& lines, const std::string& text) = 0;
  // What the minutes request names, asked right before it is sent.
  virtual MinutesRequest minutes_request() = 0;
  // The minutes as the backend wrote them.
  virtual void minutes(std::string text) = 0;
};

// The step of the pipeline that failed.
enum class PipelineStep { Transcribe, Summarize };

struct PipelineFailure {
  PipelineStep step;
  Error error;
};

// One run over the recordings in `folder`, blocking: the shared glossary is
// fetched with `token` (one backend client for it, one shared by all uploads
// on `runtime` in batches of kBatchSize, one for the minutes). A failed
// upload or minutes request ends the run with its step and error; the hooks
// are not called after that.
std::expected<void, PipelineFailure> run_pipeline(runtime::Runtime& runtime, const std::string& backend_url,
                                                  const std::string& token, const std::filesystem::path& folder,
                                                  PipelineHooks& hooks);

}  // namespace corvalen::process
