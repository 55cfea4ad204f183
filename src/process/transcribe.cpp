/*
 * Uploads one audio chunk to /transcribe and turns the answer into transcript lines.
 * transcribe_chunk creates a shared Upload and spawns its first attempt. Each attempt sends the
 * base64 WAV; a lost answer or a status other than 2xx and 401 schedules the next attempt with
 * spawn_after, until kMaxAttempts. parse_transcribe_out decodes the answer into Seg values with
 * cleaned text. place_segments drops hallucinations and shifts times by the chunk's offset.
 */
#include "process/transcribe.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <utility>

#include "core/json.h"
#include "core/unicode.h"
#include "process/hallucination.h"

namespace corvalen::process {

namespace {

// Reads segment `index` from the whole document so duplicate checks can use pointer paths such as
// "/segments/1/text".
Result<Seg> parse_seg(const json::Document& document, std::size_t index) {
  const json::Value& item = document.value["segments"][index];
  if (!item.is_object()) return fail("not an object");
  for (const char* name : {"start", "end", "text"})
    TRY_VOID(document.require_single(fmt::format("/segments/{}/{}", index, name)));
  // get_number yields an empty optional for an absent member, which becomes "is missing"; a
  // present non-number already fails inside it.
  auto required_number = [&](std::string_view name) -> Result<double> {
    auto value = TRY(json::get_number(item, name));
    if (!value) return fail(fmt::format("member \"{}\" is missing", name));
    return *value;
  };
  Seg seg;
  seg.start = TRY(required_number("start"));
  seg.end = TRY(required_number("end"));
  auto text = TRY(json::get_string(item, "text"));
  if (!text) return fail("member \"text\" is missing");
  // A line break would forge a transcript line of its own ("\n[00:05] 상대: …");
  // controls and bidirectional overrides would disguise what is shown.
  seg.text = unicode::clean_text(*text, unicode::CleanFor::Line);
  return seg;
}

// One chunk's upload: the attempts run one after another, each scheduled by
// the previous one, and the last completes the promise.
class Upload : public std::enable_shared_from_this<Upload> {
 public:
  Upload(runtime::Runtime& runtime, std::shared_ptr<const backend::BackendClient> client, std::string token,
         std::string prompt, AudioChunk chunk)
      : runtime_(runtime),
        client_(std::move(client)),
        token_(std::move(token)),
        prompt_(std::move(prompt)),
        chunk_(std::move(chunk)) {}

  // transcribe_chunk takes this future before it spawns the first attempt.
  runtime::Future<Result<std::vector<TranscriptLine>>> future() { return promise_.future(); }

  // An exception from an attempt completes the promise with the runtime's report (the outer error)
  // instead of escaping the worker.
  void attempt() {
    try {
      attempt_once();
    } catch (...) {
      promise_.set_error(runtime::abnormal_end_report(std::current_exception()));
    }
  }

 private:
  // Completes the promise with the inner Result; each attempt either finishes or schedules exactly
  // one more attempt.
  void finish(Result<std::vector<TranscriptLine>> result) { promise_.set_value(std::move(result)); }

  void attempt_once() {
    if (attempts_ == 0) {
      // The WAV bytes live only until they are encoded; the base64 text is
      // kept for the retries.
      auto wav = chunk_.wav();
      if (!wav) return finish(std::unexpected(std::move(wav).error()));
      base64_ = backend::base64_encode(*wav);
    }
    // Counted before sending, so the pauses come from retry_pause(1) and retry_pause(2): 2 s, then
    // 4 s.
    ++attempts_;

    backend::BackendRequest request;
    request.method = backend::HttpMethod::Post;
    request.path = "/transcribe";
    // The prompt pair is sent even when the prompt is empty ("lang=ko&prompt=").
    request.query = {{"lang", "ko"}, {"prompt", prompt_}};
    request.bearer = token_;
    request.content_type = "text/plain";
    request.body = base64_;
    auto answer = client_->send(request);

    if (!answer) {
      last_error_ = std::move(answer).error();
    } else if (backend::is_success(answer->status)) {
      if (!answer->body) return finish(std::unexpected(std::move(answer->body).error()));
      auto segments = parse_transcribe_out(*answer->body);
      if (!segments) return finish(std::unexpected(std::move(segments).error()));
      return finish(place_segments(*segments, chunk_));
    } else if (answer->status == 401) {
      return finish(fail(Error(std::string(kSignedOutMessage)).with_code(std::string(store::kSignedOutCode))));
    } else {
      last_error_ =
          Error(fmt::format("서버 {}: {}", backend::status_text(answer->status), backend::body_text(answer->body)));
    }

    // Both retryable branches set last_error_, so the dereference holds; after the third attempt,
    // that attempt's error is the result.
    if (attempts_ >= kMaxAttempts) return finish(std::unexpected(std::move(*last_error_)));
    // The captured shared pointer keeps the Upload alive through the pause; no thread waits
    // meanwhile.
    runtime_.spawn_after(retry_pause(attempts_), [self = shared_from_this()] { self->attempt(); });
  }

  runtime::Runtime& runtime_;
  std::shared_ptr<const backend::BackendClient> client_;
  std::string token_;
  std::string prompt_;
  AudioChunk chunk_;
  // Kept across retries, so every attempt sends the same bytes without reading or encoding the WAV
  // again.
  std::string base64_;
  int attempts_ = 0;
  std::optional<Error> last_error_;
  runtime::Promise<Result<std::vector<TranscriptLine>>> promise_;
};

}  // namespace

Result<std::vector<Seg>> parse_transcribe_out(std::string_view body) {
  // Members the reader does not use are ignored, repeated or not.
  const json::Document document = TRY(json::parse_document(body));
  const json::Value& root = document.value;
  if (!root.is_object()) return fail("the answer is not a JSON object");
  std::vector<Seg> segments;
  const auto found = root.find("segments");
  // A missing segments member is an empty success; a present one must occur once and be an array.
  if (found == root.end()) return segments;
  TRY_VOID(document.require_single("/segments"));
  if (!found->is_array()) return fail("member \"segments\" is not an array");
  for (std::size_t i = 0; i < found->size(); ++i) {
    // Each segment's error is prefixed with its index, e.g. "segments[1]: member \"start\" is
    // missing".
    segments.push_back(TRY_CONTEXT(fmt::format("segments[{}]", i), parse_seg(document, i)));
  }
  return segments;
}

std::vector<TranscriptLine> place_segments(const std::vector<Seg>& segments, const AudioChunk& chunk) {
  const std::string speaker(chunk.is_system() ? kSpeakerSystem : kSpeakerMic);
  std::vector<TranscriptLine> lines;
  for (const auto& seg : segments) {
    if (is_hallucination(seg.text)) continue;
    // Example: a segment at 3.5–4.25 in a chunk at offset 240 becomes 243.5–244.25.
    lines.push_back({speaker, seg.text, seg.start + chunk.offset(), seg.end + chunk.offset()});
  }
  return lines;
}

runtime::Future<Result<std::vector<TranscriptLine>>> transcribe_chunk(
    runtime::Runtime& runtime, std::shared_ptr<const backend::BackendClient> client, std::string token,
    std::string prompt, AudioChunk chunk) {
  auto upload =
      std::make_shared<Upload>(runtime, std::move(client), std::move(token), std::move(prompt), std::move(chunk));
  auto future = upload->future();
  // The task holds the only owning reference to the Upload; later attempts keep it alive through
  // shared_from_this.
  runtime.spawn([upload = std::move(upload)] { upload->attempt(); });
  return future;
}

}  // namespace corvalen::process
