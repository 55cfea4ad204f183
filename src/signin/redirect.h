#pragma once
// What the loopback listener makes of the browser's redirect: the request
// target, query lookup with its percent-decoding rules, the answer pages.
// Pure functions; the socket work is in listener.h.

#include <optional>
#include <string>
#include <string_view>

namespace corvalen::signin {

// The second white-space-separated word of the request (Unicode white space),
// or empty when there is none.
std::string_view request_target(std::string_view request);

// Everything after the target's first "?", or empty.
std::string_view target_query(std::string_view target);

// "%" and two hexadecimal digits (either case) become that byte; a "%" not
// followed by two hexadecimal digits stays as it is; "+" stays "+".
std::string percent_decode(std::string_view text);

// The value of the first "&"-separated piece that holds "=" and whose key (up
// to the first "=", not decoded) is `name`, percent-decoded; the empty text
// when the decoded bytes are not valid UTF-8. Nothing when no piece matches.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// Every byte except A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hex digits.
std::string percent_encode_all(std::string_view text);

// The whole HTTP answers the listener sends.
inline constexpr std::string_view kNotFoundAnswer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
enum class Page { Success, Cancel };
std::string page_html(Page page);
std::string page_answer(Page page);

}  // namespace corvalen::signin
