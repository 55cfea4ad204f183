#include "process/transcript.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "core/unicode.h"

namespace corvalen::process {

namespace {

// The 32 printable ASCII characters that are neither letters, digits nor space.
bool is_ascii_punctuation(char32_t c) {
  const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return c >= 0x21 && c <= 0x7E && !alphanumeric;
}

bool is_significant(char32_t c) { return !unicode::is_white_space(c) && !is_ascii_punctuation(c); }

// Whether more than the threshold of the microphone line's own pairs occur in
// the system line. Dividing by the smaller set instead would take a long
// sentence for an echo of a short answer with the same ending (-겠습니다).
bool shares_more_than_threshold(const CharPairs& microphone, const CharPairs& system) {
  std::size_t shared = 0;
  for (const std::uint64_t pair : microphone) shared += system.count(pair);
  return static_cast<double>(shared) / static_cast<double>(microphone.size()) > kEchoOverlapThreshold;
}

// The system lines ordered by start, so that a microphone line looks only at
// the lines whose windows can overlap its own instead of at all of them.
// Pair sets are made the first time a line is a candidate.
class SystemIndex {
 public:
  explicit SystemIndex(const std::vector<TranscriptLine>& lines) : lines_(lines), pairs_(lines.size()) {
    order_.resize(lines.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return lines[a].start < lines[b].start; });
    // Latest end among the first i+1 lines in start order: once it cannot
    // reach a microphone line, no earlier-starting line can either.
    max_end_.resize(order_.size());
    double latest = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < order_.size(); ++i) max_end_[i] = latest = std::max(latest, lines[order_[i]].end);
  }

  bool is_echo(const TranscriptLine& m) {
    // Lines starting before m.end + window, from the latest start backwards.
    const auto after = std::partition_point(
        order_.begin(), order_.end(), [&](std::size_t i) { return m.end + kEchoWindowSeconds > lines_[i].start; });
    std::optional<CharPairs> mine;
    for (std::size_t k = static_cast<std::size_t>(after - order_.begin()); k-- > 0;) {
      if (!(max_end_[k] + kEchoWindowSeconds > m.start)) break;
      const std::size_t i = order_[k];
      if (!(lines_[i].end + kEchoWindowSeconds > m.start)) continue;
      if (!mine) mine = char_pairs(m.text);
      if (mine->empty()) return false;
      if (!pairs_[i]) pairs_[i] = char_pairs(lines_[i].text);
      if (!pairs_[i]->empty() && shares_more_than_threshold(*mine, *pairs_[i])) return true;
    }
    return false;
  }

 private:
  const std::vector<TranscriptLine>& lines_;
  std::vector<std::size_t> order_;
  std::vector<double> max_end_;
  std::vector<std::optional<CharPairs>> pairs_;
};

}  // namespace

CharPairs char_pairs(std::string_view text) {
  CharPairs pairs;
  std::optional<char32_t> previous;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = unicode::decode_next(text, pos);
    if (!is_significant(c)) continue;
    if (previous) pairs.insert((static_cast<std::uint64_t>(*previous) << 32) | c);
    previous = c;
  }
  return pairs;
}

std::vector<TranscriptLine> merge_speakers(std::vector<TranscriptLine> mic, std::vector<TranscriptLine> system) {
  // Which system line an echo repeats does not matter, only whether one does,
  // so candidates may be visited in any order.
  SystemIndex index(system);
  std::vector<TranscriptLine> merged;
  merged.reserve(mic.size() + system.size());
  for (TranscriptLine& line : mic) {
    if (!index.is_echo(line)) merged.push_back(std::move(line));
  }
  merged.insert(merged.end(), std::make_move_iterator(system.begin()), std::make_move_iterator(system.end()));
  std::stable_sort(merged.begin(), merged.end(),
                   [](const TranscriptLine& a, const TranscriptLine& b) { return a.start < b.start; });
  return merged;
}

std::string format_transcript(const std::vector<TranscriptLine>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TranscriptLine& line = lines[i];
    if (i > 0) text += '\n';
    fmt::format_to(std::back_inserter(text), "[{}] {}: {}", format_clock(line.start), line.speaker, line.text);
  }
  return text;
}

namespace {

bool is_clock(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789:") == std::string_view::npos;
}

std::string_view skip_blanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// Lenient about the blanks around the speaker, as a person editing the file
// might leave them.
ShownLine parse_line(std::string_view line) {
  ShownLine shown{.time = {}, .speaker = {}, .text = std::string(line)};
  const std::size_t close = line.find(']');
  if (!line.starts_with('[') || close == std::string_view::npos || !is_clock(line.substr(1, close - 1))) return shown;
  const std::string_view rest = skip_blanks(line.substr(close + 1));
  for (const auto& [label, code] : {std::pair{kSpeakerMic, "mic"}, std::pair{kSpeakerSystem, "system"}}) {
    if (rest.starts_with(label) && rest.substr(label.size()).starts_with(':')) {
      return ShownLine{.time = std::string(line.substr(1, close - 1)),
                       .speaker = code,
                       .text = std::string(skip_blanks(rest.substr(label.size() + 1)))};
    }
  }
  return shown;
}

}  // namespace

std::vector<ShownLine> parse_transcript(std::string_view text) {
  std::vector<ShownLine> lines;
  if (text.empty()) return lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(parse_line(text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

json::Value to_json(const std::vector<ShownLine>& lines) {
  json::Value array = json::Value::array();
  for (const ShownLine& line : lines) {
    json::Value value = json::Value::object();
    value["time"] = line.time;
    value["speaker"] = line.speaker;
    value["text"] = line.text;
    array.push_back(std::move(value));
  }
  return array;
}

std::string format_clock(double seconds) {
  std::uint64_t s = 0;
  if (seconds >= 18446744073709551616.0) {
    s = std::numeric_limits<std::uint64_t>::max();
  } else if (seconds > 0) {
    s = static_cast<std::uint64_t>(seconds);
  }
  if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
}

}  // namespace corvalen::process
