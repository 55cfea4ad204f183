#pragma once
// What the minutes request needs besides the transcript: the meeting's date,
// the open to-do items of the previous meeting of the same series, and a title
// for an untitled meeting taken from the minutes it got.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/meta.h"

namespace corvalen::process {

// The carried-over context of the previous meeting of a series.
struct PreviousMeeting {
  std::string date;   // date_of its `started`; may be empty
  std::string items;  // its to-do lines joined with line feeds, no final one

  bool operator==(const PreviousMeeting&) const = default;
};

// The first 10 bytes of `started` ("2026-11-10" of an RFC 3339 time stamp);
// empty when it is shorter or when byte 11 would cut a character in two.
std::string date_of(std::string_view started);

// The latest earlier finished meeting of the same series: status "done",
// `started` byte-wise smaller than the current one, trimmed title equal to the
// current trimmed title, another id. Ties on `started` go to the one listed
// last by store::list_meta. Nothing for an untitled current meeting (the
// meeting list is then not read) or when there is no candidate.
std::optional<store::Meta> find_previous_meeting(const store::Meta& current);

// The to-do lines of a minutes text: lines beginning with "- " (after leading
// white space) inside a section headed "## 할 일", each trimmed. Any other
// "## " heading ends the section; other lines neither count nor end it.
std::vector<std::string> previous_items(std::string_view minutes);

// The carried-over context of a chosen previous meeting, from its 회의록.md.
// Nothing when the file is missing, unreadable or not UTF-8, when it has no
// to-do item, or when its one item says "없음" (none).
std::optional<PreviousMeeting> read_previous_meeting(const store::Meta& previous);

// find_previous_meeting followed by read_previous_meeting.
std::optional<PreviousMeeting> previous_meeting_of(const store::Meta& current);

// The title an untitled meeting takes from its minutes: the text after "# " of
// the first line beginning with "# ", through store::sanitize_title (possibly
// empty). Nothing when no line begins with "# ".
std::optional<std::string> title_from_minutes(std::string_view minutes);

}  // namespace corvalen::process
