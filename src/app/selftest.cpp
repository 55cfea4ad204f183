/*
 * Runs the command-line self-test in a fixed order. `selftest` first makes a fresh temporary
 * folder and records into it for the requested seconds. It then hands the rest to a runtime task
 * and blocks until that task ends. The task fetches the shared glossary, cuts chunks, transcribes
 * them in batches, merges both speakers into a transcript and asks the backend for minutes,
 * printing each result as it arrives. `run_selftest` turns any failure into one line on standard
 * error, with the token masked, and a failure status.
 */
#include "app/selftest.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "backend/backend.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/runtime.h"
#include "platform/paths.h"
#include "process/batches.h"
#include "process/chunking.h"
#include "process/glossary.h"
#include "process/minutes.h"
#include "process/shared_glossary.h"
#include "process/summarize.h"
#include "process/transcript.h"
#include "record/capture.h"

namespace corvalen::app {

namespace {

// The minutes request is sent with a fixed meeting, so that its answer shows
// how the backend handles a title, a date and carried-over to-do items.
constexpr std::string_view kMinutesTitle = "시험";
constexpr std::string_view kMinutesDate = "2026-11-10";
constexpr std::string_view kPreviousItems =
    "- [ ] 겨울 캠프 포스터 시안 — 나 · 수요일\n"
    "- [ ] 인쇄소 견적 세 곳 비교";

// Its length is also where `mask_token` resumes searching after each replacement.
constexpr std::string_view kTokenMask = "***";

// Lines go out at once, so that a reader sees each step as it finishes.
void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// sleep_for converts to nanoseconds, which a 64-bit count of seconds can
// overflow; waiting a day at a time keeps every length exact.
void wait_seconds(std::uint64_t seconds) {
  // For example, 100000 seconds sleeps 86400 and then 13600.
  constexpr std::uint64_t kDay = 24 * 60 * 60;
  while (seconds > 0) {
    const std::uint64_t step = std::min(seconds, kDay);
    std::this_thread::sleep_for(std::chrono::seconds(step));
    seconds -= step;
  }
}

Result<void> record_into(const std::filesystem::path& folder, std::uint64_t seconds,
                         std::shared_ptr<platform::AudioHost> audio) {
  // A failing start is tagged with the record step name, so standard error reads "{step}:
  // {error}". Capture runs while `wait_seconds` blocks this thread.
  record::Recorder recorder =
      TRY_CONTEXT(std::string(kSelftestStepRecord), record::start_capture(folder, std::move(audio)));
  wait_seconds(seconds);
  // Frame counts are loaded only after `stop()` has returned its warnings.
  const std::vector<std::string> warnings = recorder.stop();
  const auto& written = recorder.stats()->samples_written;
  print_line(selftest_warnings_line(warnings));
  print_line(fmt::format("프레임 나 {} · 상대 {}", written[record::index(record::AudioSource::Mic)].load(),
                         written[record::index(record::AudioSource::System)].load()));
  return {};
}

void print_chunks(std::size_t done, std::size_t total) { print_line(fmt::format("조각 {}/{}", done, total)); }

// Chunks, transcription, transcript and minutes of the recorded folder, with
// the shared glossary alone as the term list.
Result<void> process_recording(runtime::Runtime& runtime, const std::filesystem::path& folder, const std::string& token,
                               const std::string& backend_url) {
  // The glossary call yields a plain list, not a Result, so it cannot end the run here. Its terms
  // feed both the transcription prompt and the minutes request.
  const std::vector<std::string> terms = process::fetch_shared_glossary(backend::BackendClient(backend_url), token);
  const std::string prompt = process::build_prompt(terms);

  std::vector<process::AudioChunk> chunks = TRY(process::make_meeting_chunks(folder));
  // "조각 0/N" goes out before any upload, so a count of zero chunks is still printed.
  print_chunks(0, chunks.size());

  process::Transcribed transcribed;
  // With no chunks, transcription is skipped and both speaker lists stay default-constructed.
  if (!chunks.empty()) {
    transcribed =
        TRY_CONTEXT(std::string(kSelftestStepTranscribe),
                    process::transcribe_in_batches(runtime, backend_url, chunks, token, prompt, print_chunks));
  }
  const std::string transcript =
      process::format_transcript(process::merge_speakers(std::move(transcribed.mic), std::move(transcribed.system)));
  print_line(transcript);
  // An empty transcript still prints its empty line, then the run succeeds without asking for
  // minutes.
  if (transcript.empty()) return {};

  const process::PreviousMeeting previous{.date = std::string(kMinutesDate), .items = std::string(kPreviousItems)};
  const std::string minutes = TRY_CONTEXT(std::string(kSelftestStepSummarize),
                                          process::summarize(backend::BackendClient(backend_url), token, transcript,
                                                             kMinutesTitle, kMinutesDate, terms, previous));
  print_line(minutes);
  return {};
}

Result<void> selftest(const SelftestArgs& args, std::shared_ptr<platform::AudioHost> audio,
                      const std::string& backend_url) {
  // A folder that cannot be made is reported under the record step name.
  const std::filesystem::path folder = TRY_CONTEXT(std::string(kSelftestStepRecord), make_selftest_folder());
  TRY_VOID(record_into(folder, args.seconds, std::move(audio)));
  {
    runtime::Runtime runtime;
    // `.get()` blocks the main thread until the task ends. The result has two layers: the outer
    // one for the task itself and the inner Result of `process_recording`. Both are unwrapped
    // below.
    auto ran = runtime.spawn([&] { return process_recording(runtime, folder, args.token, backend_url); }).get();
    if (!ran) return fail(std::move(ran).error());
    TRY_VOID(std::move(*ran));
  }
  // The folder's path is printed last and only on success. The folder is not removed here.
  print_line(folder.string());
  return {};
}

}  // namespace

std::optional<std::uint64_t> parse_selftest_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes no sign for unsigned numbers, so "-5" and "++5" fail here.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The empty check catches a lone "+". `error` covers no digits and overflow. The end check
  // rejects trailing text such as "3s".
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

SelftestArgs parse_selftest_args(std::span<const std::string_view> args) {
  SelftestArgs parsed;
  // A bad length falls back to the default while the token is still taken, so {"drei", "TOKEN"}
  // gives {8, "TOKEN"}.
  if (!args.empty()) parsed.seconds = parse_selftest_seconds(args[0]).value_or(kSelftestDefaultSeconds);
  if (args.size() >= 2) parsed.token = std::string(args[1]);
  return parsed;
}

std::string selftest_warnings_line(const std::vector<std::string>& warnings) {
  std::string line = "경고: [";
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (i > 0) line += ", ";
    line += '"';
    for (const char c : warnings[i]) {
      // For example, the warnings {"a", "b\"c"} become 경고: ["a", "b\"c"].
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  line += ']';
  return line;
}

std::string mask_token(std::string text, std::string_view token) {
  if (token.empty()) return text;
  // The search resumes just past the inserted mask, so a token built from mask characters is never
  // found inside a mask just placed. "x*y*" with token "*" gives "x***y***".
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + kTokenMask.size())) {
    text.replace(at, token.size(), kTokenMask);
  }
  return text;
}

Result<std::filesystem::path> make_selftest_folder() {
  // `mkdtemp` overwrites the trailing XXXXXX in place, so the path must sit in a writable buffer.
  std::string path = (platform::temp_dir() / "corvalen-selftest-XXXXXX").string();
  // The error carries errno and names the temporary folder, not the template.
  if (::mkdtemp(path.data()) == nullptr) return fail(fs::file_error(errno, platform::temp_dir()));
  return std::filesystem::path(path);
}

int run_selftest(const SelftestArgs& args, std::shared_ptr<platform::AudioHost> audio, const std::string& backend_url) {
  if (auto ran = selftest(args, std::move(audio), backend_url); !ran) {
    // Only the error text is masked; the token could appear in a backend's repeated request.
    const std::string line = mask_token(ran.error().text(), args.token) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace corvalen::app
