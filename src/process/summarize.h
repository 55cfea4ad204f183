#pragma once
// The minutes request: the backend writes Markdown minutes from the transcript.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.h"
#include "core/error.h"
#include "process/minutes.h"

namespace corvalen::process {

// Failure texts of the minutes request.
inline constexpr std::string_view kSummaryFailed = "요약 실패";
inline constexpr std::string_view kSummaryUnreadable = "요약 응답";

// The answer's members; both may be absent or null.
struct SummaryOut {
  std::optional<std::string> markdown;
  std::optional<std::string> error;
};

// Decodes an answer body (any status) as a JSON object with optional string
// members `markdown` and `error`; other members are ignored. The error is the
// decoder's text.
Result<SummaryOut> parse_summary_out(std::string_view body);

// POST /summarize with the bearer token and the JSON object {transcript,
// title, date, glossary (terms joined by line feeds), previous, previousDate
// (null without a previous meeting)}. Blocking, no retry.
// Succeeds with `markdown` unchanged when the status is 2xx and `markdown` is
// not blank. Fails with:
//   - the transport's error when no answer came;
//   - kSummaryUnreadable over the decoder's (or reader's) error for a body
//     that is not a SummaryOut, whatever the status;
//   - otherwise the answer's `error` as received, or kSummaryFailed without one.
Result<std::string> summarize(const backend::BackendClient& client, std::string_view token, std::string_view transcript,
                              std::string_view title, std::string_view date, const std::vector<std::string>& glossary,
                              const std::optional<PreviousMeeting>& previous);

}  // namespace corvalen::process
