// Readers of the backend's answers (transcription and minutes): any body
// gives a value or an error text, never a crash; a record read from a body,
// written as the backend would send it and read again, is the same record.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "fuzz_check.h"
#include "process/summarize.h"
#include "process/transcribe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen;
  using fuzz::check;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto segments = process::parse_transcribe_out(body); !segments) {
    (void)segments.error().text();
  } else {
    bool finite = true;
    json::Value answer{{"segments", json::Value::array()}};
    for (const auto& seg : *segments) {
      finite = finite && std::isfinite(seg.start) && std::isfinite(seg.end);
      answer["segments"].push_back(json::Value{{"start", seg.start}, {"end", seg.end}, {"text", seg.text}});
    }
    // Numbers too large for a double read as infinity, which JSON cannot write.
    if (finite) {
      const auto again = process::parse_transcribe_out(json::to_compact(answer));
      check(again.has_value() && *again == *segments);
    }
  }

  if (auto minutes = process::parse_summary_out(body); !minutes) {
    (void)minutes.error().text();
  } else {
    json::Value answer = json::Value::object();
    if (minutes->markdown) answer["markdown"] = *minutes->markdown;
    if (minutes->error) answer["error"] = *minutes->error;
    const auto again = process::parse_summary_out(json::to_compact(answer));
    check(again.has_value() && again->markdown == minutes->markdown && again->error == minutes->error);
  }
  return 0;
}
