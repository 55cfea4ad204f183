/*
 * Turns glossary text into term lists and a transcription prompt. parse_glossary splits text into
 * cleaned terms, and merge_glossary builds on it to put the user's new terms ahead of the shared
 * ones. build_prompt joins any term list up to a character cap.
 */
#include "process/glossary.h"

#include <algorithm>
#include <unordered_set>

#include "core/unicode.h"

namespace corvalen::process {

std::vector<std::string> parse_glossary(std::string_view text) {
  std::vector<std::string> terms;
  // `<=` visits the piece after the last separator, or the whole text when there is none; at the
  // very end the piece is empty and skipped.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find_first_of(",\n", start), text.size());
    const std::string_view term = unicode::trim(text.substr(start, end - start));
    if (!term.empty() && term.front() != '#') terms.emplace_back(term);
    // May pass text.size(), which ends the loop.
    start = end + 1;
  }
  return terms;
}

std::vector<std::string> merge_glossary(std::string_view user_text, std::vector<std::string> shared) {
  // Seeded with the shared terms, so a user term already shared is skipped, and so is a second
  // copy of a user term.
  std::unordered_set<std::string> present(shared.begin(), shared.end());
  std::vector<std::string> user_first;
  for (std::string& term : parse_glossary(user_text)) {
    if (present.insert(term).second) user_first.push_back(std::move(term));
  }
  // Example: "A, B, A, D" with shared {C, B} keeps A, D, then gives D, A, C, B; duplicates inside
  // shared stay.
  std::reverse(user_first.begin(), user_first.end());
  user_first.insert(user_first.end(), std::make_move_iterator(shared.begin()), std::make_move_iterator(shared.end()));
  return user_first;
}

std::string build_prompt(const std::vector<std::string>& terms) {
  std::string prompt;
  std::size_t characters = 0;
  for (const std::string& term : terms) {
    const std::size_t length = unicode::count_scalars(term);
    // Only the term is counted here, not the ", " added next: 100 + 100 = 200 passes and yields
    // 202 characters.
    if (characters + length > kPromptMaxChars) break;
    if (!prompt.empty()) {
      prompt += ", ";
      characters += 2;
    }
    prompt += term;
    characters += length;
  }
  return prompt;
}

}  // namespace corvalen::process
