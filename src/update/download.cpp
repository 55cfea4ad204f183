/*
 * Downloads one URL with libcurl either into memory or into a newly created file. `transfer` sets
 * up the handle and runs it, and every chunk of the body passes through `append_bounded`, which
 * counts bytes against the limit and writes them to the shared `Sink`. When the transfer ends,
 * `transfer` checks for errors in a fixed order: a file write error, then size, then libcurl's
 * code, then the HTTP status. `fetch` keeps the body in memory, while `fetch_to_file` opens the
 * target file first, flushes it only after a successful transfer, and always closes it.
 */
#include "update/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/fs.h"
#include "platform/libcurl.h"

namespace corvalen::update {

namespace {

// The body goes to `body`, or to the file `fd` when that is open.
struct Sink {
  std::string body{};
  int fd = -1;
  // Bytes accepted so far, summed over every callback, so the limit applies to the whole body and
  // not to a single chunk.
  std::uint64_t received = 0;
  std::uint64_t max_bytes = 0;
  bool too_large = false;
  std::optional<Error> write_error{};
};

// Servers that announce no length are cut off here once past the bound.
size_t append_bounded(char* data, size_t size, size_t count, void* target) {
  auto& sink = *static_cast<Sink*>(target);
  const size_t bytes = size * count;
  // With max_bytes 1000, received 900 and a chunk of 200, the sum is 1100, so the chunk is
  // refused; returning less than the chunk's size makes libcurl abort the transfer.
  if (sink.received + bytes > sink.max_bytes) {
    sink.too_large = true;
    return 0;
  }
  // The count is raised before the branch, so the memory path and the file path share one bound.
  sink.received += bytes;
  if (sink.fd < 0) {
    sink.body.append(data, bytes);
    return bytes;
  }
  auto written = fs::write_all(sink.fd, std::string_view(data, bytes));
  if (!written) {
    // A callback can only return a count, so the real error is kept here for `transfer` to report
    // instead of libcurl's generic write failure.
    sink.write_error = std::move(written).error();
    return 0;
  }
  return bytes;
}

Result<void> transfer(const std::string& url, const FetchLimits& limits, Sink& sink) {
  const platform::CurlHandle handle = TRY_CONTEXT(url, platform::make_curl_handle());
  CURL* curl = handle.get();

  sink.max_bytes = limits.max_bytes;
  // libcurl fills this with its own text on failure, and it goes into the error together with the
  // code.
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // An https address never leads to a plain http one.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // Together with the next option: fewer than 1 byte per second for `stalled` seconds ends the
  // transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stalled.count()));
  // This refuses answers that announce a larger length before their body arrives.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_bounded);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(curl);
  // Both checks come before `code`, because either abort in the callback shows up in `code` only
  // as a plain write error.
  if (sink.write_error) return fail(std::move(*sink.write_error).context(url));
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return fail(Error(fmt::format("받은 파일이 너무 큼 ({} 바이트 넘음)", limits.max_bytes)).context(url));
  if (code != CURLE_OK) return fail(platform::curl_error(code, detail).context(url));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Redirects have already been followed, so this is the final answer's status; a 404 gives "HTTP
  // 404".
  if (status < 200 || status > 299) return fail(Error(fmt::format("HTTP {}", status)).context(url));
  return {};
}

}  // namespace

Result<std::string> fetch(const std::string& url, const FetchLimits& limits) {
  Sink sink;
  TRY_VOID(transfer(url, limits, sink));
  return std::move(sink.body);
}

Result<void> fetch_to_file(const std::string& url, const FetchLimits& limits, const std::filesystem::path& file) {
  // O_CREAT with O_EXCL fails on any existing file, and O_NOFOLLOW fails on a link, so only a
  // fresh file is written.
  Sink sink{.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (sink.fd < 0) return fail(errno_error(errno).context(file.string()));
  auto fetched = transfer(url, limits, sink);
  // The fsync runs only after a good transfer, and its failure replaces the success; the close
  // below happens on every path.
  if (fetched && ::fsync(sink.fd) != 0) fetched = fail(errno_error(errno).context(file.string()));
  ::close(sink.fd);
  return fetched;
}

}  // namespace corvalen::update
