#include "update/download.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace corvalen::update {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Sink {
  std::string body{};
  std::uint64_t max_bytes = 0;
  bool too_large = false;
};

// Servers that announce no length are cut off here once past the bound.
size_t append_bounded(char* data, size_t size, size_t count, void* target) {
  auto& sink = *static_cast<Sink*>(target);
  const size_t bytes = size * count;
  if (sink.body.size() + bytes > sink.max_bytes) {
    sink.too_large = true;
    return 0;
  }
  sink.body.append(data, bytes);
  return bytes;
}

}  // namespace

Result<std::string> fetch(const std::string& url, const FetchLimits& limits, const std::string& user_agent) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return fail(Error("curl_easy_init failed").context(url));
  CURL* curl = handle.get();

  Sink sink{.max_bytes = limits.max_bytes};
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stalled.count()));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_bounded);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(curl);
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return fail(Error(fmt::format("받은 파일이 너무 큼 ({} 바이트 넘음)", limits.max_bytes)).context(url));
  if (code != CURLE_OK) {
    Error error(curl_easy_strerror(code));
    if (detail[0] != '\0' && error.message() != detail) error = Error(detail).context(error.message());
    return fail(std::move(error).context(url));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return fail(Error(fmt::format("HTTP {}", status)).context(url));
  return std::move(sink.body);
}

}  // namespace corvalen::update
