#pragma once
// The one libcurl layer: every HTTP transfer of the app (the backend client,
// update downloads) takes its handle here. libcurl is set up once per
// process, every handle carries the one User-Agent "Corvalen/{version}", and
// a failed transfer's CURLcode becomes an Error in one way.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvalen::platform {

// Sets libcurl up for the process and fixes the version in the User-Agent.
// The app calls it once at start with its app_version(), before any thread
// makes a request; later calls change nothing. A handle made before any call
// sets libcurl up with the build's own version (what unit tests see).
void init_libcurl(std::string_view version);

// "Corvalen/{version}", as init_libcurl fixed it.
std::string libcurl_user_agent();

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// A new easy handle with the User-Agent set and signals off (the transfers
// run on worker threads); everything else is the caller's.
Result<CurlHandle> make_curl_handle();

// A failed transfer as an Error: the code's text, with the error buffer's
// more specific detail (CURLOPT_ERRORBUFFER) as its cause when libcurl filled
// it with something else.
Error curl_error(CURLcode code, const char* detail);

}  // namespace corvalen::platform
