#include "core/error.h"

#include <cstring>

namespace corvalen {

std::string Error::text() const {
  std::string out;
  for (const auto& message : chain_) {
    if (!out.empty()) out += ": ";
    out += message;
  }
  return out;
}

std::string errno_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the message, possibly not in buffer.
  return ::strerror_r(code, buffer, sizeof buffer);
}

Error errno_error(int code) { return Error(errno_text(code)); }

}  // namespace corvalen
