#pragma once
// A meeting as files for elsewhere: the default file names of its exports and
// the Markdown file that holds its minutes and transcript together. Writing
// the files and the PDF (printed by the web view) are the app's part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/meta.h"

namespace corvalen::store {

enum class ExportFormat {
  Pdf,       // the minutes as the reading pane shows them
  Markdown,  // minutes and transcript in one file
  Text,      // the transcript as it is stored
};

// "pdf", "markdown", "text"; nothing for any other name.
std::optional<ExportFormat> parse_export_format(std::string_view name);

// "pdf", "md", "txt".
std::string_view export_extension(ExportFormat format);

// The name the save dialog suggests: the meeting's date and its title made
// safe for a file name like a folder name's ("2026-03-14 주간 회의.pdf"); the
// date alone for an untitled meeting.
std::string export_file_name(const Meta& meta, ExportFormat format);

// The meeting's start as its local date and time, "2026년 3월 14일 09:05";
// the text as it is when it is no RFC 3339 time.
std::string display_date(std::string_view started);

// A meeting's length in minutes as the list shows it: "42분", "1분 미만".
std::string display_length(std::uint64_t seconds);

// The title as headings show it: "제목 없는 회의" when there is none.
std::string display_title(const Meta& meta);

// The Markdown export: the title as a heading, date and length, the minutes
// as they are, then the transcript under "받아쓰기" with each line kept a line
// of its own. A part that is empty is left out.
std::string export_markdown(const Meta& meta, std::string_view minutes, std::string_view transcript);

}  // namespace corvalen::store
