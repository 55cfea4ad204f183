/*
 * Finds the user who owns the peer socket of a connected TCP socket by matching the connection's
 * two ends against the kernel's socket tables. peer_owner reads both addresses and turns them into
 * a 16-byte IPv6-mapped form with end_of. It then searches the text of /proc/net/tcp, and then
 * tcp6, with socket_owner_in, which parses each row's ends with parse_end into the same form. A
 * row counts only when its local end is the peer, its remote end is this socket, and it has an
 * inode.
 */
#include "platform/socket_owner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/fs.h"

namespace corvalen::platform {

namespace {

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6): the address is
// written as 32-bit words in this host's byte order.
std::optional<TcpEnd> parse_end(std::string_view text) {
  const auto colon = text.find(':');
  // Only 8 hex digits (one IPv4 word) or 32 (four IPv6 words) may come before the colon; any other
  // shape is not an address.
  if (colon == std::string_view::npos || (colon != 8 && colon != 32)) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  const std::size_t words = colon / 8;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t word = 0;
    const char* from = text.data() + i * 8;
    if (std::from_chars(from, from + 8, word, 16).ptr != from + 8) return std::nullopt;
    // Copying the word's memory restores the kernel's byte order: on a little-endian host
    // "0100007F" is 0x0100007F, stored as 7F 00 00 01, that is 127.0.0.1.
    std::memcpy(bytes.data() + i * 4, &word, 4);
  }
  TcpEnd end;
  if (words == 1) {
    // An IPv4 address goes into ::ffff:a.b.c.d, so it compares equal to the same address from tcp6
    // or from an IPv4 socket.
    end.address[10] = 0xff;
    end.address[11] = 0xff;
    std::memcpy(end.address.data() + 12, bytes.data(), 4);
  } else {
    end.address = bytes;
  }
  const std::string_view port = text.substr(colon + 1);
  // The port is hex too, so "1F90" is 8080.
  if (std::from_chars(port.data(), port.data() + port.size(), end.port, 16).ptr != port.data() + port.size())
    return std::nullopt;
  return end;
}

std::optional<TcpEnd> end_of(const sockaddr_storage& address) {
  TcpEnd end;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    end.address[10] = 0xff;
    end.address[11] = 0xff;
    std::memcpy(end.address.data() + 12, &v4.sin_addr, 4);
    // sin_addr is already in network order and is copied as is; only the port is converted.
    end.port = ntohs(v4.sin_port);
    return end;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(end.address.data(), &v6.sin6_addr, 16);
    end.port = ntohs(v6.sin6_port);
    return end;
  }
  return std::nullopt;
}

Result<std::string> read_table(const char* path) {
  std::ifstream file(path);
  if (!file) return fail(fs::file_error(errno, path));
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::optional<uid_t> socket_owner_in(std::string_view table, const TcpEnd& own, const TcpEnd& other) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long owner = 0;
    unsigned long timeout = 0;
    unsigned long long inode = 0;
    // Fields split on whitespace, so "tx:rx" and "tr:when" are one token each, the owner is the
    // eighth token and the inode the tenth. Rows that do not parse are skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> owner >> timeout >> inode))
      continue;
    // An unparsable end gives nullopt, which never equals a TcpEnd, so that row is skipped too;
    // the first matching row wins.
    if (inode == 0 || parse_end(local) != own || parse_end(remote) != other) continue;
    return static_cast<uid_t>(owner);
  }
  return std::nullopt;
}

Result<std::optional<uid_t>> peer_owner(int fd) {
  sockaddr_storage mine{};
  sockaddr_storage theirs{};
  socklen_t length = sizeof mine;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return fail(errno_error(errno));
  length = sizeof theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return fail(errno_error(errno));
  const auto own = end_of(mine);
  const auto other = end_of(theirs);
  // A socket that is neither IPv4 nor IPv6 cannot be looked up; that gives an empty answer, not a
  // failure.
  if (!own || !other) return std::optional<uid_t>();
  // The peer's socket has the connection's ends the other way round. An IPv6
  // socket that reached an IPv4 address is listed in tcp6.
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // A table that cannot be read fails the whole lookup; tcp6 is read only when tcp had no match.
    const std::string table = TRY(read_table(path));
    if (const auto owner = socket_owner_in(table, *other, *own)) return owner;
  }
  return std::optional<uid_t>();
}

}  // namespace corvalen::platform
