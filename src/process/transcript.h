#pragma once
// Transcript assembly: removing the microphone's echoes of the other side,
// merging both speakers by time, and the text of 받아쓰기.txt.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.h"

namespace corvalen::process {

// Speaker labels: the microphone ("me") and the computer's sound ("the other side").
inline constexpr std::string_view kSpeakerMic = "나";
inline constexpr std::string_view kSpeakerSystem = "상대";

// One segment as the backend returns it; seconds from the start of its chunk.
struct Seg {
  double start = 0.0;
  double end = 0.0;
  std::string text;

  bool operator==(const Seg&) const = default;
};

// One segment on the meeting's time line (seconds from the meeting's start).
struct TranscriptLine {
  std::string speaker;  // kSpeakerMic or kSpeakerSystem
  std::string text;     // as received, not trimmed
  double start = 0.0;
  double end = 0.0;

  bool operator==(const TranscriptLine&) const = default;
};

// Seconds either side by which two lines may miss each other and still be an echo.
inline constexpr double kEchoWindowSeconds = 2.0;
// A microphone line is an echo when more than this share of its own pairs occur in the system line.
inline constexpr double kEchoOverlapThreshold = 0.5;

// Consecutive pairs of significant characters (neither Unicode white space
// nor ASCII punctuation), each pair packed as (first << 32) | second.
// Empty for texts with fewer than two significant characters.
using CharPairs = std::unordered_set<std::uint64_t>;
CharPairs char_pairs(std::string_view text);

// Drops microphone lines that echo a system line (time windows widened by
// kEchoWindowSeconds overlap and more than kEchoOverlapThreshold of the
// microphone line's pairs occur in the system line), then merges the rest with all
// system lines, stably sorted by start: at equal starts microphone lines come
// first and each source keeps its own order.
std::vector<TranscriptLine> merge_speakers(std::vector<TranscriptLine> mic, std::vector<TranscriptLine> system);

// "[{clock}] {speaker}: {text}" per line, joined by line feeds, no final line feed.
std::string format_transcript(const std::vector<TranscriptLine>& lines);

// One line of a stored transcript as the page shows it. A line as
// format_transcript writes it, "[00:12] 나: 안녕하세요", gives time "00:12",
// speaker "mic" ("system" for kSpeakerSystem) and text "안녕하세요"; any other
// line (the file may have been edited) keeps its whole text, with time and
// speaker empty.
struct ShownLine {
  std::string time;
  std::string speaker;
  std::string text;

  bool operator==(const ShownLine&) const = default;
};

// The lines of a transcript file's text, split at line feeds; none for the
// empty text.
std::vector<ShownLine> parse_transcript(std::string_view text);

// An array of {time, speaker, text}, members in this order.
json::Value to_json(const std::vector<ShownLine>& lines);

// Whole seconds of max(seconds, 0) (saturating; NaN counts as 0): "MM:SS"
// below one hour, else "H:MM:SS".
std::string format_clock(double seconds);

}  // namespace corvalen::process
