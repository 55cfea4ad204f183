#pragma once
// The command-line self-test: records a few seconds from the microphone and the
// system sound into a temporary folder, then runs chunking, transcription,
// transcript assembly and the minutes request against the backend, printing
// every result. It checks devices, token and backend in one run without a
// window; nothing is stored in the meetings folder, no event is emitted and
// the settings file is not read.
//
//   corvalen --selftest [seconds [token]]
//
// Standard output, one line each: "경고: [...]", "프레임 나 {} · 상대 {}",
// "조각 0/{N}", "조각 {done}/{N}" after each chunk, the transcript (an empty
// line when nothing was heard), the minutes (only after a transcript), the
// folder. A failed step ends the run with "{step}: {error}" on standard error
// and a failure status, the step being kSelftestStepRecord,
// kSelftestStepTranscribe or kSelftestStepSummarize.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_input.h"

namespace corvalen::app {

inline constexpr std::uint64_t kSelftestDefaultSeconds = 8;

inline constexpr std::string_view kSelftestStepRecord = "녹음 시작";
inline constexpr std::string_view kSelftestStepTranscribe = "받아쓰기";
inline constexpr std::string_view kSelftestStepSummarize = "요약";

struct SelftestArgs {
  std::uint64_t seconds = kSelftestDefaultSeconds;
  std::string token;  // sent as "Bearer {token}"; empty when not given

  bool operator==(const SelftestArgs&) const = default;
};

// A recording length: decimal digits, optionally after one "+", that fit 64
// bits unsigned. Nothing for anything else (a sign "-", letters, spaces,
// overflow, the empty text).
std::optional<std::uint64_t> parse_selftest_seconds(std::string_view text);

// The arguments after "--selftest": the length (kSelftestDefaultSeconds when
// absent or not a length) and the token (empty when absent). Further
// arguments are ignored.
SelftestArgs parse_selftest_args(std::span<const std::string_view> args);

// "경고: []", or each warning in double quotes, separated by ", ", in brackets;
// a double quote or backslash inside a warning is escaped with a backslash.
std::string selftest_warnings_line(const std::vector<std::string>& warnings);

// `text` with every occurrence of a non-empty `token` masked, so that a
// backend that repeats the request in its error body cannot make the self-test
// print the token.
std::string mask_token(std::string text, std::string_view token);

// A new folder "corvalen-selftest-XXXXXX" (six random characters, mkdtemp)
// in the system's temporary folder, 0700: never one that existed before, so
// nobody else can have planted files or links in it.
Result<std::filesystem::path> make_selftest_folder();

// Runs the self-test against the backend at `backend_url`, recording through
// `audio`. Returns the process's exit status. Blocks for the recording length
// and the backend calls. Main thread.
int run_selftest(const SelftestArgs& args, std::shared_ptr<platform::AudioHost> audio, const std::string& backend_url);

}  // namespace corvalen::app
