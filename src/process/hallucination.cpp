/*
 * Decides whether a transcribed segment is recogniser noise. The text is trimmed, anything under
 * two characters is rejected, then each table phrase is compared by equality and, for short texts,
 * by containment.
 */
#include "process/hallucination.h"

#include <cstddef>

#include "core/unicode.h"

namespace corvalen::process {

namespace {
// Longer texts are real sentences that merely mention a phrase.
constexpr std::size_t kContainmentMaxBytes = 39;
constexpr std::size_t kEqualityOnlyPhrase = 4;  // "감사합니다."
}  // namespace

bool is_hallucination(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  if (unicode::count_scalars(t) < 2) return true;
  for (std::size_t i = 0; i < HALLUCINATION_PHRASES.size(); ++i) {
    const std::string_view phrase = HALLUCINATION_PHRASES[i];
    if (t == phrase) return true;
    // Index 4 is matched by equality only.
    if (i != kEqualityOnlyPhrase && t.size() <= kContainmentMaxBytes && t.find(phrase) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace corvalen::process
