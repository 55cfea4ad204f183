#pragma once
// The client of the organisation's backend, on libcurl. Each call site makes
// its own BackendClient; one client may serve several threads at once (every
// request uses its own libcurl handle).
//
// Every request carries the app's one user agent "Corvalen/{version}"
// (platform/libcurl.h, the version the app started libcurl with) and is limited to
// a total of kBackendTotalLimit. An answer is also bounded in size
// (kBackendAnswerLimit, also when it comes chunked without a length) and
// fails when no byte moves for kBackendStallLimit; both fail the attempt
// like any transport failure, and the callers' retry rules apply. Redirects
// are never followed (an https backend cannot be sent to http); only http
// and https are spoken. Other settings are libcurl's defaults.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvalen::backend {

inline constexpr std::chrono::milliseconds kBackendTotalLimit{std::chrono::seconds(300)};
// The largest answer read. Real answers are small: a chunk's segments a few
// KB, minutes of a long meeting some 100 KB; 16 MiB is far above any of them
// and still harmless to hold in memory (several uploads run at once).
inline constexpr std::size_t kBackendAnswerLimit = 16u << 20;
// No byte sent or received for this long fails the request. Longer than the
// backend's longest silent work (the minutes of a long meeting), far shorter
// than the total limit, so a connection that died silently is retried soon.
inline constexpr std::chrono::seconds kBackendStallLimit{120};

// The text of an answer cut off at the size bound.
std::string answer_too_large_text(std::size_t limit);

struct BackendLimits {
  std::chrono::milliseconds total = kBackendTotalLimit;
  std::size_t answer_bytes = kBackendAnswerLimit;
  std::chrono::seconds stall = kBackendStallLimit;  // whole seconds, at least 1
};

enum class HttpMethod { Get, Post };

struct BackendRequest {
  HttpMethod method = HttpMethod::Get;
  std::string path;  // appended to the base URL, e.g. "/transcribe"
  // Form-encoded (application/x-www-form-urlencoded) in this order; no "?" when empty.
  std::vector<std::pair<std::string, std::string>> query;
  // Sent as "Authorization: Bearer {token}", also when the token is empty.
  std::optional<std::string> bearer;
  // Content-Type of the body; a POST without one sends neither header nor body.
  std::string content_type;
  // Not owned: must stay alive for the call. Sent as it is, without a copy.
  std::string_view body;
};

struct BackendResponse {
  long status = 0;
  // The whole body, or the transport's error when it could not be read to the
  // end (connection lost, total limit reached while reading).
  Result<std::string> body;
};

class BackendClient {
 public:
  // `base_url`: an origin without trailing slash ("https://backend.example.org").
  explicit BackendClient(std::string base_url, std::chrono::milliseconds total_limit = kBackendTotalLimit);
  BackendClient(std::string base_url, BackendLimits limits);

  const std::string& base_url() const { return base_url_; }

  // Sends one request and waits for the answer (blocking, up to the total
  // limit). Any status is an answer. Fails only when no status line arrived:
  // the error is libcurl's text, with its detail as cause where it has one
  // ("Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 ...").
  Result<BackendResponse> send(const BackendRequest& request) const;

  // POST with a JSON body (compact, UTF-8, content type application/json).
  Result<BackendResponse> post_json(std::string path, std::optional<std::string> bearer, const json::Value& body) const;

 private:
  std::string base_url_;
  BackendLimits limits_;
};

// The status code with its standard reason phrase ("500 Internal Server
// Error"); "<unknown status code>" after the number for a code without one.
std::string status_text(long status);

// application/x-www-form-urlencoded pairs joined with "&", in order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Standard padded base64 (A-Z a-z 0-9 + /, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// A body as text: invalid UTF-8 replaced, an unreadable body read as empty.
std::string body_text(const Result<std::string>& body);

// True for 200-299.
inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace corvalen::backend
