#include "platform/media_server.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

namespace corvalen::platform {

namespace {

constexpr std::size_t kSecretBytes = 32;

// Each byte becomes two lowercase hex digits (0x0a gives "0a"), so 32 bytes give a 64-character
// secret.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string hex;
  for (const unsigned char byte : raw) hex += fmt::format("{:02x}", byte);
  return hex;
}

class HttplibMediaServer final : public MediaServer {
 public:
  const std::string& base_url() const override { return base_url_; }
  const std::string& origin() const override { return origin_; }

  Result<void> start(std::vector<MediaRoute> routes) {
    if (sodium_init() < 0) return fail("libsodium could not start");
    const std::string secret = random_hex(kSecretBytes);
    routes_ = std::move(routes);
    // Any other address (another secret, path or method) gets httplib's 404.
    for (const MediaRoute& route : routes_) {
      // `[^/]+` matches exactly one path segment after the route name, and matches[1] is that
      // segment.
      const std::string pattern = fmt::format("/{}/{}/([^/]+)", secret, route.name);
      // The handler keeps a reference into routes_, so routes_ must not be resized or replaced
      // after this loop.
      server_.Get(pattern, [&route](const httplib::Request& request, httplib::Response& response) {
        // Passing false keeps '+' as '+' instead of turning it into a space, so only percent
        // escapes are decoded.
        serve(route, httplib::detail::decode_url(request.matches[1], false), response);
      });
    }
    const int port = server_.bind_to_any_port("127.0.0.1");
    // bind_to_any_port returns a negative port on failure, and errno then holds the reason.
    if (port < 0) return fail(fmt::format("127.0.0.1: {}", std::strerror(errno)));
    origin_ = fmt::format("http://127.0.0.1:{}", port);
    base_url_ = fmt::format("{}/{}", origin_, secret);
    // Runs until the process ends (the app never destroys it; see run.cpp).
    std::thread([this] { server_.listen_after_bind(); }).detach();
    return {};
  }

 private:
  static void serve(const MediaRoute& route, const std::string& name, httplib::Response& response) {
    // Here, any failure to open the name gets a 404 response.
    auto opened = route.open(name);
    if (!opened) {
      response.status = 404;
      return;
    }
    // The provider may run after serve returns, so it shares ownership of the body.
    auto body = std::make_shared<MediaBody>(std::move(*opened));
    // httplib answers a Range request with 206 and Content-Range from this
    // provider, asking only for the bytes of that range.
    response.set_header("Accept-Ranges", "bytes");
    response.set_content_provider(static_cast<std::size_t>(body->size), route.content_type,
                                  [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    constexpr std::size_t kPiece = 64 * 1024;
                                    // Each call reads at most 64 KiB, so a large range is sent in
                                    // several reads. Returning false on a failed or empty read
                                    // ends the transfer.
                                    auto bytes = body->read(offset, std::min(length, kPiece));
                                    if (!bytes || bytes->empty()) return false;
                                    return sink.write(bytes->data(), bytes->size());
                                  });
  }

  httplib::Server server_;
  std::vector<MediaRoute> routes_;
  std::string origin_;
  std::string base_url_;
};

}  // namespace

Result<std::unique_ptr<MediaServer>> start_media_server(std::vector<MediaRoute> routes) {
  auto server = std::make_unique<HttplibMediaServer>();
  TRY_VOID(server->start(std::move(routes)));
  return server;
}

}  // namespace corvalen::platform
