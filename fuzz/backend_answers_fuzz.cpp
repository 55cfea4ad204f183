// Readers of the backend's answers (transcription and minutes): any body
// gives a value or an error text, never a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "process/summarize.h"
#include "process/transcribe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto segments = process::parse_transcribe_out(body); !segments) (void)segments.error().text();
  if (auto minutes = process::parse_summary_out(body); !minutes) (void)minutes.error().text();
  return 0;
}
