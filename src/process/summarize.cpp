/*
 * Builds the /summarize JSON request from the transcript, title, date, glossary and optional
 * previous meeting, posts it, and reads the answer with parse_summary_out whatever its status.
 * Only a 2xx answer with non-blank markdown succeeds. Otherwise the answer's error member, or
 * kSummaryFailed, is the failure. Body read and decode errors are wrapped under
 * kSummaryUnreadable.
 */
#include "process/summarize.h"

#include "core/json.h"
#include "core/unicode.h"

namespace corvalen::process {

namespace {

// A member that may be absent, null or a string.
Result<std::optional<std::string>> optional_string(const json::Value& object, std::string_view name) {
  const auto found = object.find(name);
  // Absent and JSON null both become nullopt; any other non-string value fails inside get_string
  // ("member \"markdown\" is not a string").
  if (found == object.end() || found->is_null()) return std::nullopt;
  return json::get_string(object, name);
}

// Joins with a line feed between terms and none at the end: {"a","b"} gives "a\nb", and an empty
// list gives "".
std::string join_lines(const std::vector<std::string>& terms) {
  std::string out;
  for (const auto& term : terms) {
    if (!out.empty()) out += '\n';
    out += term;
  }
  return out;
}

}  // namespace

Result<SummaryOut> parse_summary_out(std::string_view body) {
  // Members the reader does not use are ignored, repeated or not.
  const json::Document document = TRY(json::parse_document(body));
  const json::Value& root = document.value;
  if (!root.is_object()) return fail("the answer is not a JSON object");
  // Duplicates are rejected only for the two members this reader uses; repeats elsewhere pass.
  TRY_VOID(document.require_single("/markdown"));
  TRY_VOID(document.require_single("/error"));
  SummaryOut out;
  out.markdown = TRY(optional_string(root, "markdown"));
  out.error = TRY(optional_string(root, "error"));
  return out;
}

Result<std::string> summarize(const backend::BackendClient& client, std::string_view token, std::string_view transcript,
                              std::string_view title, std::string_view date, const std::vector<std::string>& glossary,
                              const std::optional<PreviousMeeting>& previous) {
  json::Value body = json::Value::object();
  body["transcript"] = std::string(transcript);
  body["title"] = std::string(title);
  body["date"] = std::string(date);
  body["glossary"] = join_lines(glossary);
  body["previous"] = previous ? json::Value(previous->items) : json::Value(nullptr);
  body["previousDate"] = previous ? json::Value(previous->date) : json::Value(nullptr);

  const auto answer = TRY(client.post_json("/summarize", std::string(token), body));
  // An answer whose body could not be read gets the same kSummaryUnreadable context as one that
  // does not decode.
  if (!answer.body) return fail(Error(answer.body.error()).context(std::string(kSummaryUnreadable)));
  auto parsed = parse_summary_out(*answer.body);
  if (!parsed) return fail(std::move(parsed).error().context(std::string(kSummaryUnreadable)));
  // Trimming is only for the blank test; the markdown returned keeps its surrounding whitespace
  // and line breaks.
  if (backend::is_success(answer.status) && parsed->markdown && !unicode::trim(*parsed->markdown).empty()) {
    return std::move(*parsed->markdown);
  }
  // The error member counts even on a 2xx, e.g. an empty markdown with error "빈 회의록" fails with
  // that text.
  if (parsed->error) return fail(std::move(*parsed->error));
  return fail(std::string(kSummaryFailed));
}

}  // namespace corvalen::process
