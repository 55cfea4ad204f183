#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/byte_range.h"
#include "platform/media_server.h"
#include "platform/socket_owner.h"

// The HTTP side is our own rather than cpp-httplib's: its server reads every
// accepted connection on a pooled worker with no way to look at the peer
// first, and has no deadline for a whole request head, so a few idle or
// trickling clients of any user could hold every worker.

namespace corvalen::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kHeadLimit = 16 * 1024;
constexpr std::size_t kPiece = 64 * 1024;
// How often the accepting thread looks whether the server has gone idle.
constexpr int kIdleCheckMs = 250;

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string hex;
  for (const unsigned char byte : raw) hex += fmt::format("{:02x}", byte);
  return hex;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits become that byte; anything else ("+" too) stays.
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (same_letters(trimmed(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

struct Request {
  bool valid = false;
  std::string method;
  std::string path;  // the target without its query
  std::string range;
  bool close = false;     // the client asked to close, or speaks HTTP/1.0
  bool has_body = false;  // not expected on GET or HEAD: answered 400
};

Request parse_request(std::string_view head) {
  Request request;
  auto line_end = head.find('\n');
  const std::string_view first = trimmed(head.substr(0, line_end));
  const auto space = first.find(' ');
  const auto second_space = first.find(' ', space == std::string_view::npos ? space : space + 1);
  if (space == std::string_view::npos || second_space == std::string_view::npos) return request;
  request.method = std::string(first.substr(0, space));
  const std::string_view target = first.substr(space + 1, second_space - space - 1);
  const std::string_view version = first.substr(second_space + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return request;
  request.close = version == "HTTP/1.0";
  request.path = std::string(target.substr(0, target.find('?')));

  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 1);
    line_end = head.find('\n');
    const std::string_view line = head.substr(0, line_end);
    if (trimmed(line).empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') return request;  // folded lines are not HTTP/1.1 any more
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return request;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_letters(name, "range")) request.range = std::string(value);
    if (same_letters(name, "connection") && has_token(value, "close")) request.close = true;
    if (same_letters(name, "content-length") && value != "0") request.has_body = true;
    if (same_letters(name, "transfer-encoding")) request.has_body = true;
  }
  request.valid = true;
  return request;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Waits until `fd` has something to read or `deadline` passes.
bool readable_before(int fd, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// The next request head from `buffer` and what arrives on `fd` before
// `deadline`; bytes after it stay in `buffer`. Nothing when the client
// closes, the deadline passes or the head grows past kHeadLimit.
std::optional<std::string> read_head(int fd, std::string& buffer, Clock::time_point deadline) {
  char piece[4096];
  while (true) {
    for (const std::string_view end : {"\r\n\r\n", "\n\n"}) {
      if (const auto at = buffer.find(end); at != std::string::npos) {
        std::string head = buffer.substr(0, at + end.size());
        buffer.erase(0, at + end.size());
        return head;
      }
    }
    if (buffer.size() > kHeadLimit || !readable_before(fd, deadline)) return std::nullopt;
    const ssize_t got = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
    if (got > 0) {
      buffer.append(piece, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return std::nullopt;
    }
  }
}

class PosixMediaServer final : public MediaServer {
 public:
  PosixMediaServer(std::vector<MediaRoute> routes, MediaServerTimes times)
      : routes_(std::move(routes)), times_(times) {}

  ~PosixMediaServer() override {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
    if (acceptor_.joinable()) acceptor_.join();
    std::unique_lock lock(mutex_);
    all_closed_.wait(lock, [this] { return open_.empty(); });
    for (const int fd : {listen_fd_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }

  const std::string& base_url() const override { return base_url_; }
  const std::string& origin() const override { return origin_; }

  Result<void> start() {
    if (sodium_init() < 0) return fail("libsodium could not start");
    secret_ = random_hex(kSecretBytes);
    if (::pipe2(wake_, O_CLOEXEC) != 0) return fail(errno_error(errno));
    const std::uint16_t port = TRY(reserve_port());
    origin_ = fmt::format("http://127.0.0.1:{}", port);
    base_url_ = fmt::format("{}/{}", origin_, secret_);
    return {};
  }

  Result<void> serve() override {
    const std::lock_guard lock(mutex_);
    last_use_ = Clock::now();
    if (accepting_) return {};
    // A thread that stopped for idleness has left its loop already.
    if (acceptor_.joinable()) acceptor_.join();
    // Connections closed by this side wait out their time on the port, with
    // the listener's address reuse: set, the socket may listen again beside
    // them. It is cleared whenever the socket stops listening, so that no
    // other program binds the port while it rests.
    const int reuse = 1;
    (void)::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::listen(listen_fd_, SOMAXCONN) != 0) return fail(fmt::format("127.0.0.1: {}", errno_text(errno)));
    accepting_ = true;
    acceptor_ = std::thread([this] { accept_connections(); });
    return {};
  }

 private:
  // Binds 127.0.0.1 to a port named explicitly: the kernel then keeps the
  // port for this socket when it stops listening (shutdown), so no other
  // program can take it over between serve() calls.
  Result<std::uint16_t> reserve_port() {
    int last_error = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (probe < 0) return fail(errno_error(errno));
      socklen_t length = sizeof address;
      const bool chosen = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                          ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
      last_error = errno;
      ::close(probe);
      if (!chosen) break;
      listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listen_fd_ < 0) return fail(errno_error(errno));
      if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return ntohs(address.sin_port);
      last_error = errno;
      ::close(std::exchange(listen_fd_, -1));
      if (last_error != EADDRINUSE) break;  // another program took it meanwhile: try again
    }
    return fail(fmt::format("127.0.0.1: {}", errno_text(last_error)));
  }

  void accept_connections() {
    while (true) {
      pollfd watched[2] = {{.fd = listen_fd_, .events = POLLIN, .revents = 0},
                           {.fd = wake_[0], .events = POLLIN, .revents = 0}};
      (void)::poll(watched, 2, kIdleCheckMs);
      {
        const std::lock_guard lock(mutex_);
        if (ending_) return;
        if (open_.empty() && Clock::now() - last_use_ >= times_.idle_stop) {
          // Refuses connections from now on, and resets those not accepted yet.
          ::shutdown(listen_fd_, SHUT_RD);
          const int reuse = 0;
          (void)::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
          accepting_ = false;
          return;
        }
      }
      if ((watched[0].revents & POLLIN) == 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) admit(fd);
    }
  }

  // Keeps a connection of this user, on a thread of its own; closes any other.
  void admit(int fd) {
    const auto owner = peer_owner(fd);
    if (!owner || !*owner || **owner != ::geteuid()) {
      ::close(fd);
      return;
    }
    const std::lock_guard lock(mutex_);
    if (ending_ || open_.size() >= kMediaConnectionLimit) {
      ::close(fd);
      return;
    }
    open_.insert(fd);
    std::thread([this, fd, accepted = Clock::now()] {
      serve_connection(fd, accepted);
      const std::lock_guard lock(mutex_);
      open_.erase(fd);
      ::close(fd);
      last_use_ = Clock::now();
      all_closed_.notify_all();
    }).detach();
  }

  void serve_connection(int fd, Clock::time_point accepted) {
    const timeval send_limit{.tv_sec = static_cast<time_t>(times_.send_limit.count() / 1000),
                             .tv_usec = static_cast<suseconds_t>((times_.send_limit.count() % 1000) * 1000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit) != 0) return;
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string buffer;
    for (int served = 0; served < kMediaRequestsPerConnection; ++served) {
      // The first head is due a moment after the accept; a later one a
      // moment after its first byte, which may take the keep-alive time.
      Clock::time_point deadline = accepted + times_.header_deadline;
      if (served > 0) {
        if (buffer.empty() && !readable_before(fd, Clock::now() + times_.keep_alive)) return;
        deadline = Clock::now() + times_.header_deadline;
      }
      const auto head = read_head(fd, buffer, deadline);
      if (!head) return;
      const Request request = parse_request(*head);
      const bool keep_open =
          request.valid && !request.has_body && !request.close && served + 1 < kMediaRequestsPerConnection;
      if (!answer(fd, request, keep_open) || !keep_open) return;
    }
  }

  // Sends the answer to `request`; false when the connection cannot go on.
  bool answer(int fd, const Request& request, bool keep_open) const {
    const std::string_view connection = keep_open ? "" : "Connection: close\r\n";
    const auto empty_answer = [&](std::string_view status, std::string_view extra = "") {
      return send_all(fd, fmt::format("HTTP/1.1 {}\r\n{}Content-Length: 0\r\n{}\r\n", status, extra, connection));
    };
    if (!request.valid || request.has_body) return empty_answer("400 Bad Request");
    const MediaRoute* route = nullptr;
    std::string name;
    if (request.method == "GET" || request.method == "HEAD") route = find_route(request.path, name);
    if (!route) return empty_answer("404 Not Found");
    auto opened = route->open(name);
    if (!opened)
      return empty_answer(opened.error().code() == kMediaNotFound ? "404 Not Found" : "500 Internal Server Error");
    const MediaBody& body = *opened;

    const ByteRange range = parse_byte_range(request.range, body.size);
    if (range.answer == RangeAnswer::Unsatisfiable)
      return empty_answer("416 Range Not Satisfiable", fmt::format("Content-Range: bytes */{}\r\n", body.size));
    const bool part = range.answer == RangeAnswer::Part;
    const std::uint64_t first = part ? range.first : 0;
    const std::uint64_t length = part ? range.last - range.first + 1 : body.size;
    const std::string head = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: {}\r\nAccept-Ranges: bytes\r\nContent-Length: {}\r\n{}{}\r\n",
        part ? "206 Partial Content" : "200 OK", route->content_type, length,
        part ? fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.first, range.last, body.size) : "", connection);
    if (!send_all(fd, head)) return false;
    if (request.method == "HEAD") return true;
    for (std::uint64_t sent = 0; sent < length;) {
      const auto bytes =
          body.read(first + sent, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - sent)));
      // The length is promised: a resource that reads short can only end the connection.
      if (!bytes || bytes->empty() || !send_all(fd, *bytes)) return false;
      sent += bytes->size();
    }
    return true;
  }

  // The route of "/{secret}/{route}/{name}", with `name` percent-decoded.
  const MediaRoute* find_route(std::string_view path, std::string& name) const {
    if (path.size() < secret_.size() + 2 || path[0] != '/' || path[secret_.size() + 1] != '/') return nullptr;
    if (sodium_memcmp(path.data() + 1, secret_.data(), secret_.size()) != 0) return nullptr;
    path.remove_prefix(secret_.size() + 2);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) return nullptr;
    const std::string_view raw_name = path.substr(slash + 1);
    if (raw_name.find('/') != std::string_view::npos) return nullptr;
    for (const MediaRoute& route : routes_) {
      if (route.name == path.substr(0, slash)) {
        name = percent_decoded(raw_name);
        return &route;
      }
    }
    return nullptr;
  }

  const std::vector<MediaRoute> routes_;
  const MediaServerTimes times_;
  std::string secret_;
  std::string origin_;
  std::string base_url_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // written once when the server ends, to stop the accepting thread

  std::mutex mutex_;
  std::condition_variable all_closed_;
  bool accepting_ = false;
  bool ending_ = false;
  std::set<int> open_;  // connections being served, each by its own thread
  Clock::time_point last_use_ = Clock::now();
  std::thread acceptor_;
};

}  // namespace

Result<std::unique_ptr<MediaServer>> start_media_server(std::vector<MediaRoute> routes, MediaServerTimes times) {
  auto server = std::make_unique<PosixMediaServer>(std::move(routes), times);
  TRY_VOID(server->start());
  return server;
}

}  // namespace corvalen::platform
