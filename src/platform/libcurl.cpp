/*
 * Sets libcurl up once per process and fixes the User-Agent text. Every public function calls
 * set_up first, so whichever call comes first decides the version. Later calls change nothing.
 */
#include "platform/libcurl.h"

#include <fmt/format.h>

#include <mutex>

#include "build_config.h"

namespace corvalen::platform {

namespace {

std::once_flag g_setup;
std::string g_user_agent;  // written once, inside g_setup

void set_up(std::string_view version) {
  // curl_global_init is not thread-safe in every libcurl: once, before any handle.
  std::call_once(g_setup, [version] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // For example, version "1.4.0" gives "{product_name}/1.4.0"; g_user_agent is not written again
    // after this.
    g_user_agent = fmt::format("{}/{}", build_config::product_name, version);
  });
}

}  // namespace

void init_libcurl(std::string_view version) { set_up(version); }

std::string libcurl_user_agent() {
  // If init_libcurl never ran, this fixes the build's own version for the rest of the process.
  set_up(build_config::version);
  return g_user_agent;
}

Result<CurlHandle> make_curl_handle() {
  set_up(build_config::version);
  CurlHandle handle(curl_easy_init());
  if (!handle) return fail("curl_easy_init failed");
  curl_easy_setopt(handle.get(), CURLOPT_USERAGENT, g_user_agent.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  return handle;
}

Error curl_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  // `detail` must not be null. When it is empty or equals the code's text, only the code's text is
  // returned.
  if (detail[0] != '\0' && text != detail) return Error(detail).context(std::move(text));
  return Error(std::move(text));
}

}  // namespace corvalen::platform
