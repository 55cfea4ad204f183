#include "signin/listener.h"

#include <gtest/gtest.h>

#include <future>

#include "signin/redirect.h"
#include "support/eventually.h"
#include "support/raw_http.h"

namespace corvalen::signin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kState = "s-t.a_t~e0123456789ABCDE";

// A short read limit stands in for the 5 s one so that a silent browser
// costs this test a moment only.
constexpr ListenerTimes kQuick{.deadline = 60s, .idle_poll = 150ms, .read_limit = 300ms};

// A listener waiting on its own thread, as login runs it.
struct Waiting {
  explicit Waiting(ListenerTimes times = kQuick) {
    auto opened = open_loopback_listener();
    EXPECT_TRUE(opened) << opened.error().text();
    port = opened->port();
    result = std::async(std::launch::async, [listener = std::move(*opened), times]() mutable {
      return wait_for_code(std::move(listener), kState, times);
    });
  }
  std::uint16_t port = 0;
  std::future<Result<std::string>> result;
};

std::string cancelled_text(const Result<std::string>& result) {
  return result ? "code " + *result : result.error().text();
}

TEST(LoopbackListener, BindsLoopbackWithASystemChosenPort) {
  auto listener = open_loopback_listener();
  ASSERT_TRUE(listener) << listener.error().text();
  EXPECT_GT(listener->port(), 0);
  EXPECT_EQ(listener->redirect_uri(), "http://127.0.0.1:" + std::to_string(listener->port()));
}

TEST(LoopbackListener, StrayRequestsGet404AndTheWaitGoesOnUntilTheRedirect) {
  Waiting waiting;
  EXPECT_EQ(test::get(waiting.port, "/favicon.ico"), kNotFoundAnswer);
  EXPECT_EQ(test::get(waiting.port, "/?code=only"), kNotFoundAnswer);  // neither state nor error
  // A browser that connects and sends nothing: read limit, then 404.
  EXPECT_EQ(test::exchange_raw(waiting.port, ""), kNotFoundAnswer);
  EXPECT_EQ(waiting.result.wait_for(0s), std::future_status::timeout);

  // A percent-encoded code arrives decoded, a "+" unchanged.
  EXPECT_EQ(test::get(waiting.port, std::string("/?code=4%2F0Ab+c%2b&state=") + kState), page_answer(Page::Success));
  EXPECT_EQ(cancelled_text(waiting.result.get()), "code 4/0Ab+c+");
  // One redirect only: the port is closed afterwards.
  EXPECT_EQ(test::connect_loopback(waiting.port), -1);
}

// Any local program (or a web page probing loopback ports) can send a
// request: only one with this sign-in's state may end it.
TEST(LoopbackListener, RequestsWithoutTheStateGet404AndCannotEndTheSignIn) {
  const std::pair<const char*, std::string> cases[] = {
      {"wrong state", "/?code=c&state=s-t.a_t~e0123456789ABCDF"},
      {"wrong state with error", "/?error=access_denied&state=s-t.a_t~e0123456789ABCDF"},
      {"shorter state", "/?code=c&state=s-t"},
      {"no state", "/?code=c&error=x"},
      {"error alone", "/?error=access_denied"},
      {"empty state", "/?code=c&state="},
      {"the state alone", std::string("/?state=") + kState},
  };
  Waiting waiting;
  for (const auto& [name, target] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test::get(waiting.port, target), kNotFoundAnswer);
    EXPECT_EQ(waiting.result.wait_for(0s), std::future_status::timeout);
  }
  EXPECT_EQ(test::get(waiting.port, std::string("/?code=real&state=") + kState), page_answer(Page::Success));
  EXPECT_EQ(cancelled_text(waiting.result.get()), "code real");
}

TEST(LoopbackListener, AnErrorWithTheStateShowsTheCancelPage) {
  Waiting waiting;
  EXPECT_EQ(test::get(waiting.port, std::string("/?error=access_denied&state=") + kState), page_answer(Page::Cancel));
  EXPECT_EQ(cancelled_text(waiting.result.get()), kLoginCancelled);
  EXPECT_EQ(test::connect_loopback(waiting.port), -1);
}

TEST(LoopbackListener, AnEmptyCodeWithTheRightStateIsAccepted) {
  Waiting waiting;
  EXPECT_EQ(test::get(waiting.port, std::string("/?state=") + kState + "&code="), page_answer(Page::Success));
  EXPECT_EQ(cancelled_text(waiting.result.get()), "code ");
}

TEST(LoopbackListener, NoRedirectBeforeTheDeadlineTimesOutAndFreesThePort) {
  Waiting waiting({.deadline = 200ms, .idle_poll = 20ms, .read_limit = 300ms});
  EXPECT_EQ(cancelled_text(waiting.result.get()), kLoginTimedOut);
  EXPECT_EQ(test::connect_loopback(waiting.port), -1);
}

// Another local program holding connections open and sending nothing must
// not hold up the browser's redirect, each for the read limit in turn.
TEST(LoopbackListener, TheRedirectIsServedWhileSixtyIdleConnectionsAreHeld) {
  Waiting waiting({.deadline = 60s, .idle_poll = 150ms, .read_limit = 5s});
  std::vector<int> idle;
  for (int i = 0; i < 60; ++i) idle.push_back(test::connect_loopback(waiting.port));
  const int browser = test::connect_loopback(waiting.port);
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(browser, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string redirect = std::string("GET /?code=c0de&state=") + kState + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::send(browser, redirect.data(), redirect.size(), MSG_NOSIGNAL);
  EXPECT_EQ(test::read_to_end(browser), page_answer(Page::Success));
  ::close(browser);
  for (const int fd : idle) ::close(fd);
  EXPECT_EQ(cancelled_text(waiting.result.get()), "code c0de");
}

// A request line may come in several TCP segments: the listener reads on
// until the line is whole.
TEST(LoopbackListener, ARequestLineSplitAcrossSegmentsIsReadWhole) {
  Waiting waiting;
  const int browser = test::connect_loopback(waiting.port);
  const std::string first = "GET /?code=c0de&sta";
  const std::string rest = std::string("te=") + kState + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::send(browser, first.data(), first.size(), MSG_NOSIGNAL);
  // The listener has read the first part before the rest is sent.
  ASSERT_TRUE(support::eventually([&] { return test::unread_by_server(waiting.port, browser) == 0; }));
  (void)::send(browser, rest.data(), rest.size(), MSG_NOSIGNAL);
  EXPECT_EQ(test::read_to_end(browser), page_answer(Page::Success));
  ::close(browser);
  EXPECT_EQ(cancelled_text(waiting.result.get()), "code c0de");
}

}  // namespace
}  // namespace corvalen::signin
