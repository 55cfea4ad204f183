/*
 * Decodes, re-encodes, validates, trims and cuts UTF-8 text by Unicode scalar values. decode_next
 * is the single decoder: the trimming and counting functions step with it directly, and
 * valid_length wraps it for validation and lossy repair. Because decode_next turns any bad byte
 * into U+FFFD and moves only one byte, every loop here always advances and ends on any input.
 */
#include "core/unicode.h"

namespace corvalen::unicode {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // Besides the listed code points, the block U+2000 to U+200A is White_Space.
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// Requires pos < text.size(), because the lead byte is read unchecked; on failure pos advances by
// exactly one byte, so a caller resumes at the next byte.
char32_t decode_next(std::string_view text, std::size_t& pos) {
  constexpr char32_t replacement = 0xFFFD;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  // Example: E2 80 A6 has lead 0xE2, so length 3 and value 0x02; the two continuation bytes make
  // (0x02<<6|0x00)<<6|0x26 = 0x2026.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return replacement;
  }
  // A sequence cut off by the end of the text is treated like any other invalid lead.
  if (pos + length > text.size()) {
    ++pos;
    return replacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return replacement;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // Rejects overlong forms (C0 80 gives 0, below 0x80), values past U+10FFFF and surrogate halves.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return replacement;
  }
  pos += length;
  return value;
}

// The byte count is chosen by the value's size, so 0x2026 becomes E2 80 A6; the input is expected
// to be a scalar value.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {
// Length of the valid sequence at `pos`, or 0 when it is invalid.
std::size_t valid_length(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  const char32_t c = decode_next(text, next);
  // decode_next returns U+FFFD both for bad bytes and for a real EF BF BD sequence, so the literal
  // comparison tells the two apart.
  if (c == 0xFFFD && text.substr(pos, 3) != "\xEF\xBF\xBD") return 0;
  return next - pos;
}
}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = valid_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string decode_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = valid_length(text, pos);
    // Each invalid byte becomes its own U+FFFD, so two bad bytes in a row give two replacements.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(decode_next(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t next = start;
    const char32_t c = decode_next(text, next);
    // Trimming stops when the stepped-back bytes do not decode to exactly the last character, so
    // an invalid tail is kept rather than split.
    if (next != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  // An invalid byte counts as one scalar, because decode_next moves past it by one byte.
  for (std::size_t pos = 0; pos < text.size(); ++count) decode_next(text, pos);
  return count;
}

std::string_view take_scalars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) decode_next(text, pos);
  return text.substr(0, pos);
}

std::string shorten(std::string_view text, std::size_t count) {
  if (count == 0) return {};
  const std::string_view head = take_scalars(text, count);
  // Example: count 3 on "abcd" takes "abc", which is shorter than the text, so the result is "ab"
  // plus "…", three scalars; "abc" itself fits and is returned whole.
  if (head.size() == text.size()) return std::string(text);
  std::string out(take_scalars(text, count - 1));
  out += "\u2026";
  return out;
}

namespace {
bool is_line_break(char32_t c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }
bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }
}  // namespace

std::string clean_text(std::string_view text, CleanFor use) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_next(text, pos);
    if (is_line_break(c)) {
      if (use == CleanFor::Line) out += ' ';
    } else if (c == 0x09) {
      if (use == CleanFor::Line) out += '\t';
    } else if (c >= 0x20 && !is_bidi_control(c)) {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace corvalen::unicode
