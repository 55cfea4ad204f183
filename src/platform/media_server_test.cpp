/*
 * Starts a media server whose one route serves a byte pattern that depends only on the offset,
 * talks raw HTTP to it over loopback, and checks ranges, addressing, the per-connection request
 * limit, the head deadline, the peer-user check and the idle stop. Served builds and serves the
 * server, then takes the port and request path from its origin and base URL; parse_answer splits a
 * raw reply into an Answer. trickle, OtherUser and OwnTricklers hold many slow connections, some
 * from a forked child running as uid/gid 65534. clients_of and listening_on read socket states
 * from /proc/net/tcp without connecting. Tests that need another user are skipped unless run as
 * root.
 */
#include "platform/media_server.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/eventually.h"
#include "support/raw_http.h"

namespace corvalen::platform {
namespace {

using namespace std::chrono_literals;
using signin::test::connect_loopback;
using signin::test::exchange_raw;
using signin::test::read_to_end;

// The size of a short meeting's mix, as the faults were first seen on.
constexpr std::uint64_t kSize = 160'044;

// The byte at any offset is known without a file, so a slice can be checked against bytes_of:
// offset 27 gives 'b'.
char byte_at(std::uint64_t offset) { return static_cast<char>('a' + offset % 26); }

// A count of 0 gives an empty string, which is the expected body for the 416 cases.
std::string bytes_of(std::uint64_t first, std::uint64_t count) {
  std::string bytes;
  for (std::uint64_t at = first; at < first + count; ++at) bytes += byte_at(at);
  return bytes;
}

MediaRoute test_route() {
  // "broken meeting" fails without a code, so the server answers 500; any other name but "meeting
  // one" fails with kMediaNotFound and gets 404.
  return {.name = "audio", .content_type = "audio/wav", .open = [](std::string_view name) -> Result<MediaBody> {
            if (name == "broken meeting") return fail("mic.wav: Input/output error");
            if (name != "meeting one") return fail(Error("no such meeting").with_code(std::string(kMediaNotFound)));
            return MediaBody{.size = kSize,
                             .read = [](std::uint64_t offset, std::size_t length) -> Result<std::string> {
                               // A read at or past the size returns nothing; the server's loop
                               // treats an empty read as the end of the connection.
                               if (offset >= kSize) return std::string();
                               return bytes_of(offset, std::min<std::uint64_t>(length, kSize - offset));
                             }};
          }};
}

struct Answer {
  int status = 0;
  std::string head;  // the status line and headers, lower-cased names
  std::string body;
  // Matches "\r\n" + name + ": ", so the name must be lower case, as parse_answer makes it, and
  // the status line is never taken for a header. Returns "" when the header is absent, which is
  // what the cases expect for no Content-Range.
  std::string header(std::string_view name) const {
    const std::string key = "\r\n" + std::string(name) + ": ";
    const auto at = head.find(key);
    if (at == std::string::npos) return "";
    const auto from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
  }
};

Answer parse_answer(const std::string& raw) {
  Answer answer;
  const auto end = raw.find("\r\n\r\n");
  // With no blank line or fewer than 12 bytes, status stays 0; this is also what an unanswered
  // connection yields.
  if (end == std::string::npos || raw.size() < 12) return answer;
  // Keeps the last header's "\r\n" so that header() finds the end of its value.
  answer.head = raw.substr(0, end + 2);
  for (std::size_t i = 0; i < answer.head.size(); ++i) {
    // Header names compared without case.
    if (i > 0 && answer.head[i - 1] == '\n') {
      for (std::size_t j = i; j < answer.head.size() && answer.head[j] != ':'; ++j)
        answer.head[j] = static_cast<char>(std::tolower(static_cast<unsigned char>(answer.head[j])));
    }
  }
  // The code sits after "HTTP/1.1 ", at offsets 9 to 11.
  answer.status = std::stoi(raw.substr(9, 3));
  answer.body = raw.substr(end + 4);
  return answer;
}

struct Served {
  explicit Served(MediaServerTimes times = {}) {
    auto started = start_media_server({test_route()}, times);
    EXPECT_TRUE(started) << started.error().text();
    server = std::move(*started);
    auto serving = server->serve();
    EXPECT_TRUE(serving) << serving.error().text();
    // The origin ends in ":PORT", so the digits after the last colon are the port.
    port = static_cast<std::uint16_t>(std::stoi(server->origin().substr(server->origin().rfind(':') + 1)));
    // The base URL minus the origin is "/{secret}"; the server decodes "meeting%20one" to "meeting
    // one".
    path = server->base_url().substr(server->origin().size()) + "/audio/meeting%20one";
  }
  // A one-request exchange with `headers` added.
  Answer get(std::string_view headers = "", std::string_view method = "GET") const {
    // Connection: close makes the server end the connection after this one answer.
    return parse_answer(exchange_raw(
        port, fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{}\r\n", method, path, headers)));
  }
  std::unique_ptr<MediaServer> server;
  std::uint16_t port = 0;
  std::string path;
};

TEST(MediaServer, RangesGetOneRangeClampedToTheSizeOr416OrTheWholeFile) {
  std::string hundred = "bytes=0-2999";
  // Builds 100 overlapping ranges; like any multi-range request, it gets 200 with the whole file.
  for (int i = 1; i < 100; ++i) hundred += fmt::format(",{}-{}", i, 2999 + i);
  struct Case {
    const char* name;
    std::string range;
    int status;
    std::string content_range;
    std::uint64_t first;
    std::uint64_t length;
  };
  // With size 160044: "bytes=-4" covers 160040-160043, and "start at the end" begins at 160044,
  // one past the last byte, so it gets 416.
  const Case cases[] = {
      {"no range", "", 200, "", 0, kSize},
      {"a plain range", "bytes=10-19", 206, "bytes 10-19/160044", 10, 10},
      {"end past the size is clamped", "bytes=100-99999999", 206, "bytes 100-160043/160044", 100, kSize - 100},
      {"open end", "bytes=160000-", 206, "bytes 160000-160043/160044", 160000, 44},
      {"suffix", "bytes=-4", 206, "bytes 160040-160043/160044", 160040, 4},
      {"suffix longer than the file", "bytes=-999999", 206, "bytes 0-160043/160044", 0, kSize},
      {"start far past the end", "bytes=999999999-", 416, "bytes */160044", 0, 0},
      {"start at the end", "bytes=160044-160050", 416, "bytes */160044", 0, 0},
      {"start past 2^64", "bytes=99999999999999999999999-", 416, "bytes */160044", 0, 0},
      {"two ranges", "bytes=0-3,10-13", 200, "", 0, kSize},
      {"a hundred overlapping ranges", hundred, 200, "", 0, kSize},
      {"end before start", "bytes=20-10", 200, "", 0, kSize},
      {"another unit", "items=0-3", 200, "", 0, kSize},
  };
  Served served;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty range sends no Range header at all.
    const Answer answer = served.get(c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("content-range"), c.content_range);
    EXPECT_EQ(answer.header("content-length"), std::to_string(c.length));
    EXPECT_EQ(answer.body.size(), c.length);
    EXPECT_TRUE(answer.body == bytes_of(c.first, c.length)) << "body differs";
  }
}

// Holds `count` connections to `port` and sends one header byte on each every
// 200 ms, connecting again whenever the server closes one, until stopped. Only
// system calls, so that it also runs in a forked child.
void trickle(std::uint16_t port, int count, const std::atomic<bool>& stop) {
  // Counts above 64 are cut to 64, the size of the arrays.
  constexpr int kMost = 64;
  int fds[kMost];
  for (int i = 0; i < count && i < kMost; ++i) fds[i] = -1;
  // The head never ends, so each connection stays in header reading until the server closes it;
  // then it reconnects.
  const char request[] = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  std::size_t sent[kMost] = {};
  while (!stop.load()) {
    for (int i = 0; i < count && i < kMost; ++i) {
      if (fds[i] < 0) {
        fds[i] = connect_loopback(port);
        sent[i] = 0;
        if (fds[i] < 0) continue;
      }
      // After the request text, 'x' is sent forever as the header value.
      const char byte = sent[i] < sizeof request - 1 ? request[sent[i]] : 'x';
      // MSG_DONTWAIT treats a full send buffer as a failure, so a connection never blocks the
      // loop; a failed one is closed and reconnected next round.
      if (::send(fds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        ::close(fds[i]);
        fds[i] = -1;
        continue;
      }
      ++sent[i];
    }
    ::usleep(200'000);
  }
  for (int i = 0; i < count && i < kMost; ++i)
    if (fds[i] >= 0) ::close(fds[i]);
}

// A process of another local user (nobody) trickling on 64 connections.
class OtherUser {
 public:
  explicit OtherUser(std::uint16_t port) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // Ends with the test, however the test ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The group is dropped before the user, since after setuid the process could no longer
      // change its group.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      const std::atomic<bool> never{false};
      // A flag that is never set, so the child trickles until the destructor kills it.
      trickle(port, 64, never);
      ::_exit(0);
    }
  }
  // Kills the child, then reaps it so no zombie outlives the test.
  ~OtherUser() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// Connections of this process's own user trickling header bytes.
class OwnTricklers {
 public:
  // stop_ is declared before thread_, so it is built before the thread can read it.
  explicit OwnTricklers(std::uint16_t port) : thread_([this, port] { trickle(port, 64, stop_); }) {}
  ~OwnTricklers() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Client ends connected to `port` now (open or closed by the server but not
// yet by the client), from /proc/net/tcp.
int clients_of(std::uint16_t port) {
  FILE* table = std::fopen("/proc/net/tcp", "r");
  if (!table) return -1;
  char line[512];
  int count = 0;
  // The loopback address and port as /proc/net/tcp prints them, in hex; only the remote column is
  // compared, so these are client ends.
  const std::string server_end = fmt::format("0100007F:{:04X}", port);
  while (std::fgets(line, sizeof line, table)) {
    char local[64], remote[64], state[8];
    if (std::sscanf(line, "%*s %63s %63s %7s", local, remote, state) != 3) continue;
    // State "01" is established and "08" is close-wait, the case where the server closed and the
    // client has not yet.
    if (remote == server_end && (std::string(state) == "01" || std::string(state) == "08")) ++count;
  }
  std::fclose(table);
  return count;
}

// Whether a socket listens on 127.0.0.1:`port`, from /proc/net/tcp (a
// connection to find out would count as use and keep the server awake).
bool listening_on(std::uint16_t port) {
  FILE* table = std::fopen("/proc/net/tcp", "r");
  if (!table) return false;
  char line[512];
  bool found = false;
  const std::string own_end = fmt::format("0100007F:{:04X}", port);
  while (std::fgets(line, sizeof line, table)) {
    char local[64], state[8];
    // State "0A" is a listening socket.
    if (std::sscanf(line, "%*s %63s %*s %7s", local, state) == 2 && local == own_end && std::string(state) == "0A")
      found = true;
  }
  std::fclose(table);
  return found;
}

// A request answered while others hold connections: no answer within the
// receive limit fails.
Answer get_with_limit(const Served& served, std::chrono::seconds limit) {
  const int fd = connect_loopback(served.port);
  if (fd < 0) return {};
  // Bounds each blocking receive on the socket to `limit`.
  timeval timeout{.tv_sec = limit.count(), .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-99\r\nConnection: close\r\n\r\n", served.path);
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  Answer answer = parse_answer(read_to_end(fd));
  ::close(fd);
  return answer;
}

// 64 connections of another user and 64 of this one trickle header bytes,
// each connecting again when closed; the player's requests are answered all
// the same (no answer within the limit fails).
TEST(MediaServer, PlaybackGoesOnWhileOthersHoldConnections) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Served served;
  OtherUser other(served.port);
  OwnTricklers own(served.port);
  // Waits until at least 100 of the 128 tricklers hold connections before the player's rounds.
  ASSERT_TRUE(support::eventually([&] { return clients_of(served.port) >= 100; }));
  for (int round = 0; round < 3; ++round) {
    // Each of three rounds must get its range within 10 s despite the held connections.
    const Answer answer = get_with_limit(served, 10s);
    EXPECT_EQ(answer.status, 206) << "round " << round;
    EXPECT_EQ(answer.body, bytes_of(0, 100));
  }
}

TEST(MediaServer, AnswersOnlyItsSecretAddresses) {
  Served served;
  const std::string secret = served.server->base_url().substr(served.server->origin().size());
  const std::pair<const char*, std::string> cases[] = {
      {"another secret", "GET /" + std::string(64, '0') + "/audio/meeting%20one"},
      {"another route", "GET " + secret + "/video/meeting%20one"},
      {"another name", "GET " + secret + "/audio/meeting%20two"},
      {"a deeper path", "GET " + secret + "/audio/x/meeting%20one"},
      {"another method", "POST " + served.path},
  };
  for (const auto& [name, request_line] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse_answer(exchange_raw(served.port, request_line + " HTTP/1.1\r\nConnection: close\r\n\r\n")).status,
              404);
  }
  // A resource its route cannot read is the server's failure, not a missing one.
  EXPECT_EQ(parse_answer(exchange_raw(served.port, "GET " + secret +
                                                       "/audio/broken%20meeting HTTP/1.1\r\n"
                                                       "Connection: close\r\n\r\n"))
                .status,
            500);
  // HEAD gets the 206 headers with the range's length but no body.
  const Answer head = served.get("Range: bytes=0-9\r\n", "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("content-length"), "10");
  EXPECT_EQ(head.body, "");
}

TEST(MediaServer, AConnectionServesAFewRequestsAndHeadsHaveADeadline) {
  Served served;
  const std::string one = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-9\r\n\r\n", served.path);
  std::string requests;
  // Sends one more request than the server answers on a connection.
  for (int i = 0; i <= kMediaRequestsPerConnection; ++i) requests += one;
  const std::string answers = exchange_raw(served.port, requests);
  std::size_t count = 0;
  // The last allowed answer carries Connection: close, and the extra request is left unanswered.
  for (auto at = answers.find("HTTP/1.1 206"); at != std::string::npos; at = answers.find("HTTP/1.1 206", at + 1))
    ++count;
  EXPECT_EQ(count, static_cast<std::size_t>(kMediaRequestsPerConnection));
  EXPECT_NE(answers.find("Connection: close"), std::string::npos);

  // A head that never ends: the connection is closed unanswered.
  EXPECT_EQ(exchange_raw(served.port, "GET " + served.path + " HTTP/1.1\r\nHost: 127"), "");
}

TEST(MediaServer, AnotherUsersConnectionIsClosedUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Served served;
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", served.path);
  const pid_t child = ::fork();
  if (child == 0) {
    // Runs as uid/gid 65534 so that the server sees a different peer owner.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = connect_loopback(served.port);
    if (fd < 0) ::_exit(3);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[256];
    // The server closes without answering, so recv returns 0 or fails, and the child exits 0.
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    ::_exit(got <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: setuid failed, 3: refused";
  // This user's request is answered as before.
  EXPECT_EQ(served.get().status, 200);
}

TEST(MediaServer, RefusesConnectionsWhenIdleUntilServedAgainOnTheSamePort) {
  // An idle_stop of 200 ms lets the listener stop soon after the one request.
  Served served({.idle_stop = 200ms});
  EXPECT_EQ(served.get("Range: bytes=0-9\r\n").status, 206);
  // Polls /proc so that checking does not count as use and wake the server.
  ASSERT_TRUE(support::eventually([&] { return !listening_on(served.port); }));
  EXPECT_LT(connect_loopback(served.port), 0);
  // The port stays the server's while it rests, even for a socket that asks
  // to reuse addresses.
  const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{
      .sin_family = AF_INET, .sin_port = htons(served.port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  // Binding fails even with address reuse set, since the resting listener still holds the port
  // with reuse cleared.
  EXPECT_NE(::bind(squatter, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(squatter);
  const std::string base_url = served.server->base_url();
  // serve() listens again on the same socket, so the port and secret, and with them the base URL,
  // stay the same.
  const auto again = served.server->serve();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(served.server->base_url(), base_url);
  EXPECT_EQ(served.get("Range: bytes=0-9\r\n").body, bytes_of(0, 10));
}

}  // namespace
}  // namespace corvalen::platform
