#pragma once
// A server's side of raw HTTP for tests: answers every connection on
// 127.0.0.1 with exactly the bytes a test chooses (chunked bodies, an answer
// cut off), then either closes it or holds it open without another byte, as
// a peer that stalled does, until the server is destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvalen::test {

class RawAnswerServer {
 public:
  enum class After { Close, Stall };

  RawAnswerServer(std::string answer, After after) : answer_(std::move(answer)), after_(after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  RawAnswerServer(const RawAnswerServer&) = delete;
  RawAnswerServer& operator=(const RawAnswerServer&) = delete;
  ~RawAnswerServer() {
    stopping_ = true;
    thread_.join();
    for (const int client : held_) ::close(client);
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{.fd = listener_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char request[65536];
      (void)::recv(client, request, sizeof request, 0);
      std::string_view rest = answer_;
      while (!rest.empty()) {
        const ssize_t sent = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
      }
      if (after_ == After::Close) {
        ::close(client);
      } else {
        held_.push_back(client);
      }
    }
  }

  std::string answer_;
  After after_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<int> held_;  // serve()'s until it ends
  std::thread thread_;
};

// An HTTP/1.1 answer with status 200 whose body of `size` bytes comes in
// chunks of `chunk` bytes, without a Content-Length.
inline std::string chunked_answer(std::size_t size, std::size_t chunk) {
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
  char length[32];
  for (std::size_t sent = 0; sent < size; sent += chunk) {
    const std::size_t part = std::min(chunk, size - sent);
    std::snprintf(length, sizeof length, "%zx\r\n", part);
    answer += length;
    answer.append(part, 'x');
    answer += "\r\n";
  }
  return answer + "0\r\n\r\n";
}

}  // namespace corvalen::test
