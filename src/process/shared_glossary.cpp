#include "process/shared_glossary.h"

#include "process/glossary.h"

namespace corvalen::process {

std::vector<std::string> fetch_shared_glossary(const BackendClient& client, std::string_view token) {
  BackendRequest request;
  request.method = HttpMethod::Get;
  request.path = "/glossary";
  request.bearer = std::string(token);
  auto answer = client.send(request);
  if (!answer || !is_success(answer->status)) return {};
  return parse_glossary(body_text(answer->body));
}

}  // namespace corvalen::process
