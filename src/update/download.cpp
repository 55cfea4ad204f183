#include "update/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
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

// The body goes to `body`, or to the file `fd` when that is open.
struct Sink {
  std::string body{};
  int fd = -1;
  std::uint64_t received = 0;
  std::uint64_t max_bytes = 0;
  bool too_large = false;
  int write_errno = 0;
};

// Servers that announce no length are cut off here once past the bound.
size_t append_bounded(char* data, size_t size, size_t count, void* target) {
  auto& sink = *static_cast<Sink*>(target);
  const size_t bytes = size * count;
  if (sink.received + bytes > sink.max_bytes) {
    sink.too_large = true;
    return 0;
  }
  sink.received += bytes;
  if (sink.fd < 0) {
    sink.body.append(data, bytes);
    return bytes;
  }
  for (size_t written = 0; written < bytes;) {
    const ssize_t n = ::write(sink.fd, data + written, bytes - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      sink.write_errno = errno;
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  return bytes;
}

Result<void> transfer(const std::string& url, const FetchLimits& limits, const std::string& user_agent, Sink& sink) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return fail(Error("curl_easy_init failed").context(url));
  CURL* curl = handle.get();

  sink.max_bytes = limits.max_bytes;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // An https address never leads to a plain http one.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https:") ? "https" : "http,https");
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
  if (sink.write_errno != 0) return fail(errno_error(sink.write_errno).context(url));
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
  return {};
}

}  // namespace

Result<std::string> fetch(const std::string& url, const FetchLimits& limits, const std::string& user_agent) {
  Sink sink;
  TRY_VOID(transfer(url, limits, user_agent, sink));
  return std::move(sink.body);
}

Result<void> fetch_to_file(const std::string& url, const FetchLimits& limits, const std::string& user_agent,
                           const std::filesystem::path& file) {
  Sink sink{.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (sink.fd < 0) return fail(errno_error(errno).context(file.string()));
  auto fetched = transfer(url, limits, user_agent, sink);
  if (fetched && ::fsync(sink.fd) != 0) fetched = fail(errno_error(errno).context(file.string()));
  ::close(sink.fd);
  return fetched;
}

}  // namespace corvalen::update
