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

}  // namespace corvalen::unicode
