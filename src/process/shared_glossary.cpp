/*
 * Sends an authenticated GET /glossary and turns a 2xx answer's text into terms with
 * parse_glossary; a transport failure or a non-2xx status gives an empty list.
 */
#include "process/shared_glossary.h"

#include "process/glossary.h"

namespace corvalen::process {

std::vector<std::string> fetch_shared_glossary(const backend::BackendClient& client, std::string_view token) {
  backend::BackendRequest request;
  request.method = backend::HttpMethod::Get;
  request.path = "/glossary";
  request.bearer = std::string(token);
  auto answer = client.send(request);
  if (!answer || !backend::is_success(answer->status)) return {};
  return parse_glossary(backend::body_text(answer->body));
}

}  // namespace corvalen::process
