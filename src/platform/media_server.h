#pragma once
// Serves resources the page's media player reads in pieces, such as a
// meeting's audio, over HTTP on the loopback interface with byte ranges (a
// Range request gets 206 and Content-Range), so the player seeks without the
// whole resource being read. The web engine's media player (GStreamer in
// WebKitGTK) plays only web protocols, not the page's own custom scheme.
//
// Addresses are http://127.0.0.1:{port}/{secret}/{route}/{name}: the secret
// is 32 random bytes in hex, made at start and known only to the page, so
// another local program cannot guess an address. Nothing but GET and HEAD of
// such an address is answered.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvalen::platform {

// A resource: its length and a reader of byte ranges. `read` answers up to
// `length` bytes from `offset` (fewer only at the end); the server calls it
// from its worker threads, possibly several at once.
struct MediaBody {
  std::uint64_t size = 0;
  std::function<Result<std::string>(std::uint64_t offset, std::size_t length)> read;
};

struct MediaRoute {
  std::string name;          // the path segment after the secret, e.g. "audio"
  std::string content_type;  // e.g. "audio/wav"
  // `name` is the last path segment, percent-decoded. Any thread. A failure
  // answers 404.
  std::function<Result<MediaBody>(std::string_view name)> open;
};

class MediaServer {
 public:
  virtual ~MediaServer() = default;
  // "http://127.0.0.1:{port}/{secret}": a resource is at {base}/{route}/{name
  // percent-encoded}.
  virtual const std::string& base_url() const = 0;
  // "http://127.0.0.1:{port}", for the page's Content-Security-Policy.
  virtual const std::string& origin() const = 0;
};

// Listens on 127.0.0.1 (a port the system chooses) and serves on a thread of
// its own until the process ends. Fails with the system's text.
Result<std::unique_ptr<MediaServer>> start_media_server(std::vector<MediaRoute> routes);

}  // namespace corvalen::platform
