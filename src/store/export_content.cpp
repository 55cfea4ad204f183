#include "store/export_content.h"

#include <fmt/format.h>

#include "core/unicode.h"

namespace corvalen::store {

namespace {

constexpr std::string_view kUntitled = "제목 없는 회의";
constexpr std::string_view kTranscriptHeading = "## 받아쓰기";

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The number in `text` (digits only), without leading zeros.
unsigned number(std::string_view text) {
  unsigned value = 0;
  for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

// "2026-03-14T09:05…": the date and minute fields, each checked to be digits.
bool is_rfc3339_start(std::string_view started) {
  return started.size() >= 16 && all_digits(started.substr(0, 4)) && started[4] == '-' &&
         all_digits(started.substr(5, 2)) && started[7] == '-' && all_digits(started.substr(8, 2)) &&
         started[10] == 'T' && all_digits(started.substr(11, 2)) && started[13] == ':' &&
         all_digits(started.substr(14, 2));
}

std::string_view trim_newlines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  return text;
}

// The transcript's lines, one paragraph each, so a Markdown reader does not
// run them together.
std::string transcript_paragraphs(std::string_view transcript) {
  std::string out;
  while (!transcript.empty()) {
    const std::size_t end = transcript.find('\n');
    std::string_view line = transcript.substr(0, end);
    transcript = end == std::string_view::npos ? std::string_view() : transcript.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (unicode::trim(line).empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += line;
  }
  return out;
}

}  // namespace

std::optional<ExportFormat> parse_export_format(std::string_view name) {
  if (name == "pdf") return ExportFormat::Pdf;
  if (name == "markdown") return ExportFormat::Markdown;
  if (name == "text") return ExportFormat::Text;
  return std::nullopt;
}

std::string_view export_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::Pdf: return "pdf";
    case ExportFormat::Markdown: return "md";
    case ExportFormat::Text: break;
  }
  return "txt";
}

std::string export_file_name(const Meta& meta, ExportFormat format) {
  // The date of a meeting whose start is unreadable is left out rather than
  // guessed; the title alone still names it.
  std::string name = is_rfc3339_start(meta.started) ? meta.started.substr(0, 10) : std::string();
  const std::string title = sanitize_title(meta.title);
  if (!title.empty()) name = name.empty() ? title : fmt::format("{} {}", name, title);
  if (name.empty()) name = std::string(kUntitled);
  return fmt::format("{}.{}", name, export_extension(format));
}

std::string display_date(std::string_view started) {
  if (!is_rfc3339_start(started)) return std::string(started);
  return fmt::format("{}년 {}월 {}일 {}", started.substr(0, 4), number(started.substr(5, 2)),
                     number(started.substr(8, 2)), started.substr(11, 5));
}

std::string display_length(std::uint64_t seconds) {
  if (seconds < 60) return "1분 미만";
  return fmt::format("{}분", (seconds + 30) / 60);
}

// A meta.json from elsewhere may hold any title: a line break in it would
// end the heading and start text of its own.
std::string display_title(const Meta& meta) {
  std::string title(unicode::trim(unicode::clean_text(meta.title, unicode::CleanFor::Name)));
  return title.empty() ? std::string(kUntitled) : title;
}

std::string export_markdown(const Meta& meta, std::string_view minutes, std::string_view transcript) {
  std::string out =
      fmt::format("# {}\n\n{} · {}\n", display_title(meta), display_date(meta.started), display_length(meta.seconds));
  minutes = trim_newlines(minutes);
  if (!minutes.empty()) out += fmt::format("\n{}\n", minutes);
  const std::string lines = transcript_paragraphs(transcript);
  if (!lines.empty()) out += fmt::format("\n{}\n\n{}\n", kTranscriptHeading, lines);
  return out;
}

}  // namespace corvalen::store
