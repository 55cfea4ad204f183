/*
 * Checks socket_owner_in against fixed table rows, which include IPv6-mapped rows and a time-wait
 * row. It checks peer_owner against a real loopback connection made inside the test.
 */
#include "platform/socket_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/raw_http.h"

namespace corvalen::platform {
namespace {

// Builds 127.0.0.{last} in the mapped form that parse_end and end_of produce.
TcpEnd v4(std::uint8_t last, std::uint16_t port) {
  TcpEnd end;
  end.address[10] = 0xff;
  end.address[11] = 0xff;
  end.address[12] = 127;
  end.address[15] = last;
  end.port = port;
  return end;
}

// Lines as the kernel writes them on a little-endian host.
constexpr std::string_view kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4001 1 0 100 0 0 10 0\n"
    "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 4002 1 0 20 4 30 10 "
    "-1\n"
    "   2: 0100007F:9C41 0100007F:1F90 06 00000000:00000000 03:00000F00 00000000     0        0 0 3 0\n"
    "   3: 0200007F:9C42 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 4003 1 0 20 4 30 10 "
    "-1\n";

TEST(SocketOwner, FindsTheSocketWithBothEndsAndAnInode) {
  EXPECT_EQ(socket_owner_in(kTable, v4(1, 0x9C40), v4(1, 0x1F90)), 65534u);
  EXPECT_EQ(socket_owner_in(kTable, v4(2, 0x9C42), v4(1, 0x1F90)), 1000u);
  // The ends the other way round name another socket (none here).
  EXPECT_EQ(socket_owner_in(kTable, v4(1, 0x1F90), v4(1, 0x9C40)), std::nullopt);
  // A time-wait leftover has no inode and no owner.
  EXPECT_EQ(socket_owner_in(kTable, v4(1, 0x9C41), v4(1, 0x1F90)), std::nullopt);
}

TEST(SocketOwner, IPv6TablesListMappedAddresses) {
  constexpr std::string_view table =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
      "00:00000000 00000000  1234        0 5001 1 0 20 4 30 10 -1\n";
  EXPECT_EQ(socket_owner_in(table, v4(1, 0x9C40), v4(1, 0x1F90)), 1234u);
}

TEST(SocketOwner, TheOwnerOfARealLoopbackPeerIsThisUser) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, and getsockname then reads which one it chose.
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = signin::test::connect_loopback(ntohs(address.sin_port));
  const int accepted = ::accept(listener, nullptr, nullptr);
  // The accepted socket's peer is the client socket this process opened, so its owner is this
  // process's effective user.
  const auto owner = peer_owner(accepted);
  ASSERT_TRUE(owner) << owner.error().text();
  EXPECT_EQ(*owner, ::geteuid());
  for (const int fd : {accepted, client, listener}) ::close(fd);
}

}  // namespace
}  // namespace corvalen::platform
