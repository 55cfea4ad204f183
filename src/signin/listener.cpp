#include "signin/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "signin/pkce.h"
#include "signin/redirect.h"

namespace corvalen::signin {

namespace {

using Clock = std::chrono::steady_clock;

// Connections read at once: beyond this many, the one waiting longest is
// dropped for the newcomer, so idle connections cannot lock the browser out.
constexpr std::size_t kMostConnections = 128;

// An accepted connection whose request line is being read; closes on every path.
struct Pending {
  Pending(int fd, Clock::time_point deadline) : fd(fd), deadline(deadline) {}
  Pending(Pending&& other) noexcept
      : fd(std::exchange(other.fd, -1)), deadline(other.deadline), bytes(std::move(other.bytes)) {}
  Pending& operator=(Pending&& other) noexcept {
    std::swap(fd, other.fd);
    deadline = other.deadline;
    bytes = std::move(other.bytes);
    return *this;
  }
  ~Pending() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  Clock::time_point deadline;
  std::string bytes;
};

// Reads what has arrived; true once the request line is whole (or the other
// side closed, or the read limit is reached), false while more may come.
bool read_more(Pending& connection) {
  char buffer[kRequestReadLimit];
  while (connection.bytes.size() < kRequestReadLimit) {
    const ssize_t got = ::recv(connection.fd, buffer, kRequestReadLimit - connection.bytes.size(), MSG_DONTWAIT);
    if (got > 0) {
      connection.bytes.append(buffer, static_cast<std::size_t>(got));
      if (connection.bytes.find('\n') != std::string::npos) return true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    return true;  // closed or failed
  }
  return true;
}

// The browser may have gone; nothing useful can be done about a failed send.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::string LoopbackListener::redirect_uri() const { return "http://127.0.0.1:" + std::to_string(port_); }

Result<LoopbackListener> open_loopback_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_error(errno));
  LoopbackListener listener(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) return fail(errno_error(errno));
  if (::listen(fd, 128) < 0) return fail(errno_error(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return fail(errno_error(errno));
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

Result<std::string> wait_for_code(LoopbackListener listener, std::string expected_state, ListenerTimes times) {
  // `listener` is owned here: leaving this function by any path closes it.
  const int fd = listener.fd_;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(errno_error(errno));
  const auto deadline = Clock::now() + times.deadline;
  // Read side by side, each within its own read limit, so that connections
  // that send nothing (another program's, or the browser's spare ones) do not
  // hold up the redirect behind them.
  std::vector<Pending> pending;

  while (true) {
    std::vector<pollfd> watched{{.fd = fd, .events = POLLIN, .revents = 0}};
    for (const Pending& connection : pending) watched.push_back({.fd = connection.fd, .events = POLLIN, .revents = 0});
    const auto now = Clock::now();
    if (now > deadline) return fail(std::string(kLoginTimedOut));
    auto wait = std::min<Clock::duration>(times.idle_poll, deadline - now);
    for (const Pending& connection : pending) wait = std::min<Clock::duration>(wait, connection.deadline - now);
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(std::max<Clock::duration>(wait, {}));
    if (::poll(watched.data(), watched.size(), static_cast<int>(wait_ms.count())) < 0 && errno != EINTR)
      return fail(errno_error(errno));

    // Requests whose line is whole, whose sender closed, or whose read limit
    // passed, in the order they came; the others wait on.
    std::vector<Pending> complete;
    std::vector<Pending> waiting;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& connection = pending[i];
      const bool done = (watched[i + 1].revents != 0 && read_more(connection)) || Clock::now() >= connection.deadline;
      (done ? complete : waiting).push_back(std::move(connection));
    }
    pending = std::move(waiting);

    for (Pending& connection : complete) {
      const std::string request = unicode::decode_lossy(connection.bytes);
      const std::string_view query = target_query(request_target(request));
      // Only the redirect of this sign-in knows its state. Anything else (a
      // favicon, another local process or a web page probing loopback ports
      // with a made-up answer) must not end the wait, or anyone could cancel it.
      const auto state = query_value(query, "state");
      const auto code = query_value(query, "code");
      const bool ours = state && same_secret(*state, expected_state);
      if (!ours || (!code && !query_value(query, "error"))) {
        send_all(connection.fd, kNotFoundAnswer);
        continue;
      }
      const bool accepted_redirect = code.has_value();
      send_all(connection.fd, page_answer(accepted_redirect ? Page::Success : Page::Cancel));
      listener.close();
      if (!accepted_redirect) return fail(std::string(kLoginCancelled));
      return *code;
    }

    while (true) {
      const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return fail(errno_error(errno));
      }
      if (pending.size() >= kMostConnections) pending.erase(pending.begin());
      pending.emplace_back(accepted, Clock::now() + times.read_limit);
      // What came with the connection is read at the next poll.
    }
  }
}

}  // namespace corvalen::signin
