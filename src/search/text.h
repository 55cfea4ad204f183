#pragma once
// The searchable form of a text: NFC, every code point lowered on its own (so
// the folded text has as many UTF-16 units as the original and positions map
// one to one), kept as UTF-16 because Korean takes two bytes a syllable there
// instead of three. The original letter case is kept only where it differs.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalen::search {

struct FoldedText {
  std::u16string folded;
  // (position, original unit) for every unit that lowering changed.
  std::vector<std::pair<std::uint32_t, char16_t>> upper;

  // The original text of units [begin, end) as UTF-8.
  std::string original(std::size_t begin, std::size_t end) const;
};

// Folds valid UTF-8 text (callers pass only valid text).
FoldedText fold(std::string_view text);

// The query's words: NFC, lowered like fold, split at Unicode white space,
// empty and repeated words dropped. Invalid UTF-8 is read lossily.
std::vector<std::u16string> query_words(std::string_view query);

// The transcript without each line's "[12:34] 나: " time and speaker, which
// are not what was said. Lines of another shape stay whole.
std::string spoken_text(std::string_view transcript);

// The first position of `word` in `text` at or after `from`, or npos.
std::size_t find_word(std::u16string_view text, std::u16string_view word, std::size_t from = 0);

}  // namespace corvalen::search
