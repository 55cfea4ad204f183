#pragma once
// Plain HTTP(S) downloads into memory or a file for the updater, bounded in size and
// time so that a huge or hanging answer cannot hold the update task forever.
// Requests carry the app's one User-Agent (platform/libcurl.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvalen::update {

struct FetchLimits {
  std::uint64_t max_bytes = 0;         // larger answers are refused
  std::chrono::milliseconds total{0};  // the whole transfer, connection included
  std::chrono::seconds stalled{30};    // less than one byte per second for this long ends it
};

// GETs `url` (http or https only, redirects followed to those too, from https
// only to https) and returns
// the body of a 2xx answer. Errors name the URL, then libcurl's text, the HTTP
// status ("HTTP 404") or "받은 파일이 너무 큼 ({max_bytes} 바이트 넘음)".
Result<std::string> fetch(const std::string& url, const FetchLimits& limits);

// The same into the new file `file` (created 0600, never an existing one or a
// link), flushed to disk; large answers are not held in memory. On failure the
// file may hold part of the answer; the caller removes it.
Result<void> fetch_to_file(const std::string& url, const FetchLimits& limits, const std::filesystem::path& file);

}  // namespace corvalen::update
