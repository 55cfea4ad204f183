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
//
// Only connections from sockets of this process's own user are served
// (looked up in the kernel's socket tables, platform/socket_owner.h); others
// are closed unread. A request's headers must arrive within a second, a
// connection serves a few requests at most, and each connection has a thread
// of its own, so slow or idle clients do not hold up the player. A Range
// header names one range (platform/byte_range.h): its end is clamped to the
// size, a start at or past the end gets 416, several ranges the whole
// resource with 200. An address of no route gets 404, a resource its route
// cannot open 404 or 500 (MediaRoute::open).
//
// The port is taken at start for the whole run (the page's policy names it),
// but connections are accepted only from serve() until the server has been
// idle for a while (no connection open, no serve()); then it is refused again.

#include <chrono>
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
  // with the code kMediaNotFound answers 404 Not Found, any other 500
  // Internal Server Error; the route says why to whoever needs to know.
  std::function<Result<MediaBody>(std::string_view name)> open;
};

// The Error code of a route's open failure for a resource that is not there.
inline constexpr std::string_view kMediaNotFound = "media-not-found";

class MediaServer {
 public:
  virtual ~MediaServer() = default;
  // "http://127.0.0.1:{port}/{secret}": a resource is at {base}/{route}/{name
  // percent-encoded}.
  virtual const std::string& base_url() const = 0;
  // "http://127.0.0.1:{port}", for the page's Content-Security-Policy.
  virtual const std::string& origin() const = 0;
  // Accepts connections from now on, until the server is idle for
  // MediaServerTimes::idle_stop. Any thread. Fails with the system's text.
  virtual Result<void> serve() = 0;
};

struct MediaServerTimes {
  std::chrono::milliseconds header_deadline{1000};  // from the first byte (or the accept) to the headers' end
  std::chrono::milliseconds keep_alive{std::chrono::seconds(5)};  // to wait for a connection's next request
  std::chrono::milliseconds send_limit{std::chrono::seconds(5)};  // for a send that cannot go on
  std::chrono::milliseconds idle_stop{std::chrono::minutes(2)};
};

// Requests one connection serves before it is closed.
inline constexpr int kMediaRequestsPerConnection = 5;
// Connections served at once; more are closed at once.
inline constexpr std::size_t kMediaConnectionLimit = 128;

// Takes a port on 127.0.0.1 (one the system chooses) for the life of the
// server; serve() starts accepting on it. Destroying the server ends its
// threads. Fails with the system's text.
Result<std::unique_ptr<MediaServer>> start_media_server(std::vector<MediaRoute> routes, MediaServerTimes times = {});

}  // namespace corvalen::platform
