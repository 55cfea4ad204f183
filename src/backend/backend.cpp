/*
 * Sends one HTTP request to the backend on a fresh libcurl handle. It builds the URL from the base
 * plus a form-encoded query, adds the bearer and POST headers, and sets the time, stall, size and
 * protocol limits. It reads the body into a bounded buffer and sorts the result three ways: a full
 * answer; a status whose body failed; or a failure when no status arrived. post_json serialises
 * its JSON and then goes through send. The free helpers format status lines, form-encode pairs,
 * produce base64 and read bodies as text.
 */
#include "backend/backend.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include <memory>

#include "core/unicode.h"
#include "platform/libcurl.h"

namespace corvalen::backend {

namespace {

// The body read so far, bounded: a chunked answer has no length for
// CURLOPT_MAXFILESIZE to check in advance.
struct BoundedBody {
  std::string text;
  std::size_t limit = 0;
  bool too_large = false;
};

// libcurl hands over each chunk of size * count bytes. With a limit of 100, 95 bytes held and a
// 10-byte chunk, 105 > 100: the chunk is refused whole and too_large is set.
size_t append_body(char* data, size_t size, size_t count, void* target) {
  auto& body = *static_cast<BoundedBody*>(target);
  if (body.text.size() + size * count > body.limit) {
    body.too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  body.text.append(data, size * count);
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Either byte, CR or LF, counts.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// Only the total limit is set; the size and stall limits keep their defaults.
BackendClient::BackendClient(std::string base_url, std::chrono::milliseconds total_limit)
    : BackendClient(std::move(base_url), BackendLimits{.total = total_limit}) {}

BackendClient::BackendClient(std::string base_url, BackendLimits limits)
    : base_url_(std::move(base_url)), limits_(limits) {}

// The limit is shown in whole MiB, rounded down: 16u << 20 shows 16, and a limit under 1 MiB shows
// 0.
std::string answer_too_large_text(std::size_t limit) { return fmt::format("응답이 너무 큼: {} MiB 넘음", limit >> 20); }

Result<BackendResponse> BackendClient::send(const BackendRequest& request) const {
  const platform::CurlHandle handle = TRY(platform::make_curl_handle());
  CURL* curl = handle.get();

  // The path is joined to the base as it stands, with no slash added. The "?" is left out when the
  // query is empty.
  std::string url = base_url_ + request.path;
  if (!request.query.empty()) url += "?" + form_encode(request.query);

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // release() hands the list to curl_slist_append, and reset() takes back the head it returns. The
  // unique_ptr therefore owns the whole list and frees it on every return from send, after
  // curl_easy_perform has used it.
  auto add_header = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  if (request.bearer) {
    // A line break would end the header early and let the rest pass as headers of its own.
    if (has_line_break(*request.bearer)) return fail("the token contains a line break");
    add_header("Authorization: Bearer " + *request.bearer);
  }
  if (request.method == HttpMethod::Post) {
    // Without a content type libcurl would label the POST as a form; an empty
    // "Content-Type:" line tells it to send none.
    add_header(request.content_type.empty() ? "Content-Type:" : "Content-Type: " + request.content_type);
    // libcurl waits for "100 Continue" before sending a large body; the backend
    // answers directly, so that wait would only delay every upload.
    add_header("Expect:");
  }

  // Zeroed, so the detail reads as empty when libcurl writes none.
  char error_detail[CURL_ERROR_SIZE] = {};
  BoundedBody body{.text = {}, .limit = limits_.answer_bytes};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
  // The transfer fails if it averages under 1 byte per second for the stall time.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stall.count()));
  // This rejects an announced length at once; BoundedBody covers answers sent without one.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.answer_bytes));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_detail);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // When no header was added, the list is null and libcurl sends only its own headers.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == HttpMethod::Post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The size is set explicitly, so libcurl does not measure the body with strlen. The body then
    // needs no NUL and may hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK) return BackendResponse{status, std::move(body.text)};
  // too_large must be checked by hand, because the refusal in append_body shows up as
  // CURLE_WRITE_ERROR and not as CURLE_FILESIZE_EXCEEDED.
  const Error error = body.too_large || code == CURLE_FILESIZE_EXCEEDED
                          ? Error(answer_too_large_text(limits_.answer_bytes))
                          : platform::curl_error(code, error_detail);
  // A status line arrived but the body did not come in whole.
  if (status != 0) return BackendResponse{status, std::unexpected(error)};
  return fail(error);
}

Result<BackendResponse> BackendClient::post_json(std::string path, std::optional<std::string> bearer,
                                                 const json::Value& body) const {
  // The request holds only a view of the body, so this local keeps the text alive until send
  // returns.
  const std::string text = json::to_compact(body);
  BackendRequest request;
  request.method = HttpMethod::Post;
  request.path = std::move(path);
  request.bearer = std::move(bearer);
  request.content_type = "application/json";
  request.body = text;
  return send(request);
}

// 404 gives "404 Not Found"; 299 gives "299 <unknown status code>".
std::string status_text(long status) {
  // libcurl does not know reason phrases, and the text must be the standard
  // phrase whatever the server wrote: the IANA registry's names.
  std::string_view phrase;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 103: phrase = "Early Hints"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Content Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Content"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 425: phrase = "Too Early"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: phrase = "<unknown status code>"; break;
  }
  return fmt::format("{} {}", status, phrase);
}

// Example: {"q", "a b~"} gives "q=a+b%7E". Names are encoded the same way as values.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Form encoding differs from libcurl's URL escaping (space as "+", "~"
  // escaped, "*" kept), so it is done here byte by byte.
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view text) {
    for (const unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        // The high four bits, then the low four, so each byte of a multi-byte UTF-8 character is
        // escaped on its own.
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
      }
    }
  };
  std::string out;
  // An empty list gives an empty string.
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length includes one byte for the NUL that sodium_bin2base64 writes. For example, 3
  // bytes give 4 characters plus the NUL, and empty input gives one byte, which leaves "".
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.pop_back();  // the terminating NUL
  return out;
}

// A body that failed to read gives an empty string, the same as a body that is truly empty.
std::string body_text(const Result<std::string>& body) {
  if (!body) return {};
  return unicode::decode_lossy(*body);
}

}  // namespace corvalen::backend
