#pragma once
// The glossary term list that steers transcription and is sent with the
// minutes request: the user's terms merged with the organisation's shared ones.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::process {

// A prompt stops growing once the next term would take it past this many
// characters (Unicode scalar values); separators are not counted in that test.
inline constexpr std::size_t kPromptMaxChars = 200;

// Terms of a glossary text: pieces between commas and line feeds, trimmed of
// white space; empty pieces and pieces beginning with '#' (comments) are
// skipped. Order kept, duplicates kept.
std::vector<std::string> parse_glossary(std::string_view text);

// The run's term list: the user's distinct terms not already shared, each
// put in front as it is met (so in reverse order of the user's text),
// followed by the shared terms in the order received.
std::vector<std::string> merge_glossary(std::string_view user_text, std::vector<std::string> shared);

// Terms joined with ", " as long as the prompt so far plus the next term stays
// within kPromptMaxChars; the first term that does not fit ends it. A prompt
// can therefore reach kPromptMaxChars + 2 characters. Empty for no terms.
std::string build_prompt(const std::vector<std::string>& terms);

}  // namespace corvalen::process
