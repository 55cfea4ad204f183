#include "search/text.h"

#include <glib.h>
#include <string.h>

#include <algorithm>

#include "core/unicode.h"

namespace corvalen::search {

namespace {

bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

// Decodes one scalar of valid UTF-8 and advances `pos`; inline, as folding
// every meeting at the first query spends most of its time here.
inline char32_t decode_valid(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return text[pos++];
  if (lead < 0xE0) {
    const char32_t c = ((lead & 0x1F) << 6) | (byte(pos + 1) & 0x3F);
    pos += 2;
    return c;
  }
  if (lead < 0xF0) {
    const char32_t c = ((lead & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
    pos += 3;
    return c;
  }
  const char32_t c =
      ((lead & 0x07) << 18) | ((byte(pos + 1) & 0x3F) << 12) | ((byte(pos + 2) & 0x3F) << 6) | (byte(pos + 3) & 0x3F);
  pos += 4;
  return c;
}

std::string nfc(std::string_view text) {
  gchar* normal = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC);
  if (!normal) return std::string(text);
  std::string result(normal);
  g_free(normal);
  return result;
}

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  if (is_hangul_syllable(c)) return c;
  return g_unichar_tolower(c);
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

using UpperUnits = std::vector<std::pair<std::uint32_t, char16_t>>;

// Folds valid UTF-8 text that is NFC when `is_nfc`; `upper` is filled when
// given. Text made only of code points below U+0300 (no combining marks) and
// precomposed Hangul syllables is NFC already: nothing there composes or
// decomposes. Nearly every transcript is such text, and normalising is slow,
// so other text is normalised only when it is met.
std::u16string fold_valid(std::string_view text, UpperUnits* upper, bool is_nfc = false) {
  std::u16string folded;
  folded.reserve(text.size() / 2);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_valid(text, pos);
    if (!is_nfc && c >= 0x300 && !is_hangul_syllable(c)) {
      if (upper) upper->clear();
      return fold_valid(nfc(text), upper, true);
    }
    char32_t low = lower(c);
    // Positions must map one to one, so a lowering that would change the
    // UTF-16 length is not made.
    if ((low >= 0x10000) != (c >= 0x10000)) low = c;
    const std::size_t at = folded.size();
    append_utf16(folded, low);
    if (low == c || !upper) continue;
    std::u16string original;
    append_utf16(original, c);
    for (std::size_t i = 0; i < original.size(); ++i)
      if (original[i] != folded[at + i]) upper->emplace_back(static_cast<std::uint32_t>(at + i), original[i]);
  }
  folded.shrink_to_fit();
  return folded;
}

}  // namespace

std::string FoldedText::original(std::size_t begin, std::size_t end) const {
  end = std::min(end, folded.size());
  if (begin >= end) return {};
  std::u16string units = folded.substr(begin, end - begin);
  auto it = std::lower_bound(upper.begin(), upper.end(), std::pair<std::uint32_t, char16_t>(begin, 0));
  for (; it != upper.end() && it->first < end; ++it) units[it->first - begin] = it->second;
  std::string out;
  out.reserve(units.size() * 3);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // half a pair, cut off at the range's edge
    }
    unicode::append_utf8(out, c);
  }
  return out;
}

FoldedText fold(std::string_view text) {
  FoldedText result;
  result.folded = fold_valid(text, &result.upper);
  result.upper.shrink_to_fit();
  return result;
}

std::vector<std::u16string> query_words(std::string_view query) {
  const std::string text = nfc(unicode::decode_lossy(query));  // short: always normalised
  std::vector<std::u16string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    while (start < text.size()) {
      std::size_t next = start;
      if (!unicode::is_white_space(unicode::decode_next(text, next))) break;
      start = next;
    }
    std::size_t end = start;
    while (end < text.size()) {
      std::size_t next = end;
      if (unicode::is_white_space(unicode::decode_next(text, next))) break;
      end = next;
    }
    if (end > start) {
      auto word = fold_valid(std::string_view(text).substr(start, end - start), nullptr, true);
      if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(std::move(word));
    }
    pos = end;
  }
  return words;
}

std::string spoken_text(std::string_view transcript) {
  std::string out;
  out.reserve(transcript.size());
  std::size_t pos = 0;
  while (pos <= transcript.size()) {
    std::size_t end = transcript.find('\n', pos);
    if (end == std::string_view::npos) end = transcript.size();
    std::string_view line = transcript.substr(pos, end - pos);
    // "[" digits and colons "] " label ": "
    const std::size_t close = line.find("] ");
    if (!line.empty() && line[0] == '[' && close != std::string_view::npos && close > 1 &&
        line.substr(1, close - 1).find_first_not_of("0123456789:") == std::string_view::npos) {
      const std::size_t colon = line.find(": ", close + 2);
      if (colon != std::string_view::npos && colon > close + 2 &&
          line.substr(close + 2, colon - close - 2).find(' ') == std::string_view::npos)
        line.remove_prefix(colon + 2);
    }
    out.append(line);
    if (end == transcript.size()) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
}

std::size_t find_word(std::u16string_view text, std::u16string_view word, std::size_t from) {
  if (word.empty() || from > text.size() || word.size() > text.size() - from) return std::u16string_view::npos;
  const char* bytes = reinterpret_cast<const char*>(text.data());
  const std::size_t total = text.size() * 2;
  std::size_t at = from * 2;
  // memmem is byte-wise and fast; a hit that starts inside a unit is skipped.
  while (at < total) {
    const void* hit = ::memmem(bytes + at, total - at, word.data(), word.size() * 2);
    if (!hit) break;
    const std::size_t offset = static_cast<const char*>(hit) - bytes;
    if (offset % 2 == 0) return offset / 2;
    at = offset + 1;
  }
  return std::u16string_view::npos;
}

}  // namespace corvalen::search
