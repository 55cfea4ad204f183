#pragma once
// UTF-8 helpers that count and cut by Unicode scalar values and trim by the
// White_Space property, as titles, glossaries and transcripts require.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvalen::unicode {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Decodes the scalar value starting at `text[pos]` and advances `pos`.
// Invalid or truncated sequences yield U+FFFD and advance by one byte.
char32_t decode_next(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view text);
// Replaces every invalid sequence with U+FFFD.
std::string decode_lossy(std::string_view text);

// Trims White_Space characters at both ends (or only the start/end).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Number of scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);
// The first `count` scalar values (the whole text when it has fewer).
std::string_view take_scalars(std::string_view text, std::size_t count);

// Valid UTF-8 `text` cut to at most `count` scalar values; a text that was cut
// ends in "…" (which counts among them). A text that fits is returned whole.
std::string shorten(std::string_view text, std::size_t count);

// What a text from outside may hold that would forge a line or reorder what
// is shown: line breaks (LF, CR, U+2028, U+2029), the other C0 controls, and
// the bidirectional embeddings, overrides and isolates (U+202A–202E,
// U+2066–2069).
enum class CleanFor {
  Name,  // a title or file name: all of them are removed, tab included
  Line,  // one line of text: each line break becomes a space, tab stays, the others are removed
};
// `text` without those characters; invalid sequences become U+FFFD.
std::string clean_text(std::string_view text, CleanFor use);

}  // namespace corvalen::unicode
