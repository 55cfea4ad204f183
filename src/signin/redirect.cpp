/*
 * Pure helpers that the loopback listener applies to a browser redirect: finding the request
 * target, splitting off its query, looking up and percent-decoding query values, percent-encoding
 * for the authorisation URL, and building the fixed HTML answers. None of them touches a socket or
 * keeps state between calls.
 */
#include "signin/redirect.h"

#include <fmt/format.h>

#include "core/unicode.h"

namespace corvalen::signin {

namespace {

// -1 marks a character that is not a hex digit; percent_decode then keeps the '%' as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

constexpr std::string_view kPageHead =
    "<!doctype html><meta charset=utf-8><title>Corvalen</title><style>body{font:16px -apple-system,'Apple SD "
    "Gothic Neo','Malgun Gothic',sans-serif;display:grid;place-items:center;height:90vh;color:#1d1d1b;background:"
    "#f6f5f2;word-break:keep-all}</style>";
constexpr std::string_view kSuccessParagraph = "<p>로그인 완료. Corvalen 로 돌아가기</p>";
constexpr std::string_view kCancelParagraph = "<p>로그인 취소. Corvalen 에서 다시 시도</p>";

}  // namespace

// For "GET /x HTTP/1.1", word reaches 2 at '/', and the space after "x" returns "/x". A second
// word that runs to the end of the request is returned after the loop.
std::string_view request_target(std::string_view request) {
  // Walks scalar by scalar so that every Unicode space separates words.
  int word = 0;
  bool in_word = false;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < request.size()) {
    const std::size_t here = pos;
    // decode_next moves pos past one scalar, so a multi-byte space such as U+3000 counts once.
    const bool space = unicode::is_white_space(unicode::decode_next(request, pos));
    if (!space && !in_word) {
      in_word = true;
      ++word;
      start = here;
    } else if (space && in_word) {
      in_word = false;
      if (word == 2) return request.substr(start, here - start);
    }
  }
  return in_word && word == 2 ? request.substr(start) : std::string_view();
}

std::string_view target_query(std::string_view target) {
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size requires both digits to exist, so in "a%20b%2" the trailing "%2" stays as it
    // is.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  // Using <= lets the last piece, and an empty query, be examined once. find then returns npos,
  // end becomes size, and start moves past size, which ends the loop.
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    if (const auto equals = piece.find('='); equals != std::string_view::npos && piece.substr(0, equals) == name) {
      std::string value = percent_decode(piece.substr(equals + 1));
      // Invalid UTF-8 gives an empty value rather than nothing, so the name still counts as
      // present.
      if (!unicode::is_valid_utf8(value)) value.clear();
      return value;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string percent_encode_all(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low nibble; a space (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string page_html(Page page) {
  std::string html(kPageHead);
  html += page == Page::Success ? kSuccessParagraph : kCancelParagraph;
  return html;
}

std::string page_answer(Page page) {
  const std::string html = page_html(page);
  // Content-Length counts the bytes of the UTF-8 page, not its characters.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      html.size(), html);
}

}  // namespace corvalen::signin
