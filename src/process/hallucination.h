#pragma once
// Phrases that speech recognisers invent on silence or noise, and the filter
// that drops segments made of them.

#include <array>
#include <string_view>

namespace corvalen::process {

// In this order; the fifth matches only a segment that is exactly it.
inline constexpr std::array<std::string_view, 6> HALLUCINATION_PHRASES = {
    "시청해 주셔서 감사합니다", "구독과 좋아요", "MBC 뉴스", "자막 제공", "감사합니다.", "시청해주셔서 감사합니다",
};

// True when the segment is dropped: its text, trimmed of white space, has
// fewer than 2 characters, equals a phrase, or is at most 39 bytes long and
// contains a phrase (except "감사합니다.", which must be the whole text).
bool is_hallucination(std::string_view text);

}  // namespace corvalen::process
