#pragma once
// Who is at the other end of a loopback TCP connection. Loopback TCP carries
// no peer credentials (SO_PEERCRED is for Unix sockets), but both ends are
// sockets of this host: the kernel's socket tables (/proc/net/tcp and tcp6)
// list the other end with the owner of its socket inode.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace corvalen::platform {

// One end of a TCP connection; an IPv4 address in its IPv6-mapped form.
struct TcpEnd {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const TcpEnd&) const = default;
};

// In one table's text (/proc/net/tcp or tcp6), the owner of the socket whose
// own end is `own` and whose other end is `other`; nullopt when no such
// socket is listed with an inode (it has closed, or is only a time-wait
// leftover).
std::optional<uid_t> socket_owner_in(std::string_view table, const TcpEnd& own, const TcpEnd& other);

// The owner of the socket at the other end of connected socket `fd`; nullopt
// when that socket is gone. Fails with the system's text when `fd` or the
// tables cannot be read.
Result<std::optional<uid_t>> peer_owner(int fd);

}  // namespace corvalen::platform
