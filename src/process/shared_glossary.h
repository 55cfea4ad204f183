#pragma once
// The organisation's shared glossary, fetched once per processing run.

#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.h"

namespace corvalen::process {

// GET /glossary with the bearer token; the terms of a 2xx answer's text
// (parse_glossary). Never fails: no answer, another status or an unreadable
// body give an empty list, silently. Blocking.
std::vector<std::string> fetch_shared_glossary(const backend::BackendClient& client, std::string_view token);

}  // namespace corvalen::process
