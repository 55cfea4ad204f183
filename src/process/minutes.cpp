/*
 * Derives the minutes request's side inputs from stored meetings. These are a date cut from a
 * start time, the to-do lines of the latest earlier finished meeting with the same trimmed title,
 * and a title read from the minutes. previous_meeting_of chains find_previous_meeting, which scans
 * store::list_meta, into read_previous_meeting, which reads that meeting's minutes and extracts
 * items through previous_items. Line walking goes through for_each_line, whose visitor returns
 * false to stop early.
 */
#include "process/minutes.h"

#include "core/unicode.h"
#include "store/meeting_files.h"

namespace corvalen::process {

namespace {

constexpr std::string_view kTodoHeading = "## 할 일";
constexpr std::string_view kNoneMarker = "없음";

// Lines split at line feeds, a carriage return before a line feed removed.
// (A lone carriage return at the very end stays: it precedes no line feed.)
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  // `<=` makes empty text one empty line and gives text ending in "\n" a final empty line.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    const bool has_line_feed = end != std::string_view::npos;
    if (!has_line_feed) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (has_line_feed && line.ends_with('\r')) line.remove_suffix(1);
    if (!visit(line)) return;
    start = end + 1;
  }
}

}  // namespace

std::string date_of(std::string_view started) {
  if (started.size() < 10) return {};
  // A UTF-8 continuation byte (10xxxxxx) at byte 11 means byte 10 is inside a character.
  if (started.size() > 10 && (static_cast<unsigned char>(started[10]) & 0xC0) == 0x80) return {};
  // "2026-11-10가" keeps 10 bytes since index 10 starts "가"; "2026-11-1가나" fails because "가" spans
  // indices 9–11.
  return std::string(started.substr(0, 10));
}

std::optional<store::Meta> find_previous_meeting(const store::Meta& current) {
  const std::string_view title = unicode::trim(current.title);
  // An untitled meeting forms no series, and the meeting list is not read for it.
  if (title.empty()) return std::nullopt;
  std::optional<store::Meta> best;
  for (store::Meta& meta : store::list_meta()) {
    if (meta.id == current.id || meta.status != store::kStatusDone || !(meta.started < current.started) ||
        unicode::trim(meta.title) != title) {
      continue;
    }
    // >= so that among equal times the one listed last wins.
    if (!best || meta.started >= best->started) best = std::move(meta);
  }
  return best;
}

std::vector<std::string> previous_items(std::string_view minutes) {
  std::vector<std::string> items;
  bool in_todo = false;
  for_each_line(minutes, [&](std::string_view line) {
    // Tested on the raw line, so an indented "## " is no heading, and "###" is none either. Any
    // real heading closes the section unless it is exactly "## 할 일" after trimming.
    if (line.starts_with("## ")) {
      in_todo = unicode::trim(line) == kTodoHeading;
    } else if (in_todo && unicode::trim_start(line).starts_with("- ")) {
      items.emplace_back(unicode::trim(line));
    }
    return true;
  });
  return items;
}

std::optional<PreviousMeeting> read_previous_meeting(const store::Meta& previous) {
  // An invalid id yields nothing before any path is built from it.
  if (!store::is_valid_id(previous.id)) return std::nullopt;
  const auto text = store::read_minutes(store::meeting_dir(previous.id));
  if (!text) return std::nullopt;
  const std::vector<std::string> items = previous_items(*text);
  // Only a single item mentioning "없음" anywhere counts as "none"; with two items, "- 없음" is
  // carried over.
  if (items.empty() || (items.size() == 1 && items.front().find(kNoneMarker) != std::string::npos)) {
    return std::nullopt;
  }
  // The date may be empty, for example for "2026-3-3", while the items still go through.
  PreviousMeeting meeting{date_of(previous.started), {}};
  for (const std::string& item : items) {
    if (!meeting.items.empty()) meeting.items += '\n';
    meeting.items += item;
  }
  return meeting;
}

std::optional<PreviousMeeting> previous_meeting_of(const store::Meta& current) {
  const auto previous = find_previous_meeting(current);
  if (!previous) return std::nullopt;
  return read_previous_meeting(*previous);
}

std::optional<std::string> title_from_minutes(std::string_view minutes) {
  std::optional<std::string> title;
  for_each_line(minutes, [&](std::string_view line) {
    // Only "# " counts; "##" and "#memo" lines are passed over.
    if (!line.starts_with("# ")) return true;
    // The first "# " line decides even when its title sanitizes to empty; false stops the walk.
    title = store::sanitize_title(line.substr(2));
    return false;
  });
  return title;
}

}  // namespace corvalen::process
