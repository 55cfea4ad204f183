#pragma once
// The one-shot loopback listener that receives the browser's redirect.
//
// open_loopback_listener binds 127.0.0.1 with a port the system chooses;
// wait_for_code (on a worker thread, it blocks) accepts connections until one
// request carries the expected `state` with `code` or `error`, answers it
// with the success or the cancel page and closes the listener. Connections are
// read side by side, each until its request line is whole (it may come in
// several segments), at most kRequestReadLimit bytes or its read limit, so
// idle connections do not hold up the redirect. Every other request (the
// browser's favicon, an empty read, another state or none) gets a 404 and the
// wait goes on, so no other local program can end a sign-in. The listener is
// closed on every path out of wait_for_code, and by its destructor otherwise.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvalen::signin {

inline constexpr std::string_view kLoginTimedOut = "로그인 시간 초과";
inline constexpr std::string_view kLoginCancelled = "로그인 취소";

struct ListenerTimes {
  std::chrono::milliseconds deadline{std::chrono::seconds(300)};  // from the start of the wait
  std::chrono::milliseconds idle_poll{150};
  std::chrono::milliseconds read_limit{std::chrono::seconds(5)};  // per connection
};

inline constexpr std::size_t kRequestReadLimit = 4096;

class LoopbackListener {
 public:
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string redirect_uri() const;
  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  friend Result<LoopbackListener> open_loopback_listener();
  friend Result<std::string> wait_for_code(LoopbackListener listener, std::string expected_state, ListenerTimes times);
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Listens on 127.0.0.1, port 0, backlog 128. Fails with the system's text.
Result<LoopbackListener> open_loopback_listener();

// The authorisation code of the first request whose `state` equals
// `expected_state` (constant-time) and that carries `code` (it may be empty).
// Fails with kLoginCancelled for a request with that state and `error` but no
// code, kLoginTimedOut after times.deadline, or the system's text when
// accept or poll fails.
Result<std::string> wait_for_code(LoopbackListener listener, std::string expected_state, ListenerTimes times = {});

}  // namespace corvalen::signin
