#pragma once
// A browser's side of the loopback redirect for tests: raw HTTP over a TCP
// socket to 127.0.0.1, so the listener sees exactly the bytes a test chooses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace corvalen::signin::test {

// Connects to 127.0.0.1:`port`; -1 when refused.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the other side closes.
inline std::string read_to_end(int fd) {
  std::string answer;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  return answer;
}

// Sends `request` as it is and returns the whole answer ("" when refused).
inline std::string exchange_raw(std::uint16_t port, std::string_view request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

inline std::string get(std::uint16_t port, std::string_view target) {
  return exchange_raw(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Bytes that client `fd` sent to 127.0.0.1:`port` and the server has not read
// yet (its end's receive queue in /proc/net/tcp); -1 when that end is not found.
inline long unread_by_server(std::uint16_t port, int fd) {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return -1;
  char server_end[32];
  char client_end[32];
  std::snprintf(server_end, sizeof server_end, "0100007F:%04X", static_cast<unsigned>(port));
  std::snprintf(client_end, sizeof client_end, "0100007F:%04X", static_cast<unsigned>(ntohs(mine.sin_port)));
  FILE* table = std::fopen("/proc/net/tcp", "r");
  if (!table) return -1;
  char line[512];
  long unread = -1;
  while (std::fgets(line, sizeof line, table)) {
    char local[64];
    char remote[64];
    unsigned long queued = 0;
    // "sl local rem st tx_queue:rx_queue ..."
    if (std::sscanf(line, "%*s %63s %63s %*s %*x:%lx", local, remote, &queued) != 3) continue;
    if (std::string_view(local) == server_end && std::string_view(remote) == client_end)
      unread = static_cast<long>(queued);
  }
  std::fclose(table);
  return unread;
}

}  // namespace corvalen::signin::test
