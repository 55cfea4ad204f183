#include "signin/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "core/unicode.h"
#include "signin/pkce.h"
#include "signin/redirect.h"

namespace corvalen::signin {

namespace {

using Clock = std::chrono::steady_clock;

// Closes one accepted connection on every path.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

Result<void> make_blocking_with_read_limit(int fd, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return fail(errno_error(errno));
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(limit.count() / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0) return fail(errno_error(errno));
  return {};
}

// One read of at most kRequestReadLimit bytes; an error or time-out reads as nothing.
std::string read_request(int fd) {
  char buffer[kRequestReadLimit] = {};
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  return unicode::decode_lossy(std::string_view(buffer, got > 0 ? static_cast<std::size_t>(got) : 0));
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

  while (true) {
    const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Clock::now() > deadline) return fail(std::string(kLoginTimedOut));
        std::this_thread::sleep_for(times.idle_poll);
        continue;
      }
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    const Connection connection(accepted);
    TRY_VOID(make_blocking_with_read_limit(connection.fd(), times.read_limit));

    const std::string request = read_request(connection.fd());
    const std::string_view query = target_query(request_target(request));
    // Only the redirect of this sign-in knows its state. Anything else (a
    // favicon, another local process or a web page probing loopback ports
    // with a made-up answer) must not end the wait, or anyone could cancel it.
    const auto state = query_value(query, "state");
    const auto code = query_value(query, "code");
    const bool ours = state && same_secret(*state, expected_state);
    if (!ours || (!code && !query_value(query, "error"))) {
      send_all(connection.fd(), kNotFoundAnswer);
      continue;
    }

    const bool accepted_redirect = code.has_value();
    send_all(connection.fd(), page_answer(accepted_redirect ? Page::Success : Page::Cancel));
    listener.close();
    if (!accepted_redirect) return fail(std::string(kLoginCancelled));
    return *code;
  }
}

}  // namespace corvalen::signin
