/*
 * Tests the backend client and its text helpers: status_text, form_encode and base64_encode are
 * checked directly, and BackendClient is checked against servers that record or shape what comes
 * back. The FakeBackendTest fixture supplies server_, which answers by path from scripted answers
 * and records each request in arrival order for the test to inspect afterwards. RawAnswerServer
 * sends fixed raw bytes and then closes or stalls, which lets the tests check the size and stall
 * limits and see how failures reach the caller as error text.
 */
#include "backend/backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "build_config.h"
#include "fake_backend/fake_backend.h"
#include "fake_backend/fake_backend_test.h"
#include "platform/libcurl.h"
#include "support/raw_answer_server.h"

namespace corvalen::backend {
namespace {

using namespace std::chrono_literals;

// Known codes get their reason phrase; any code without one, whether 299 or 599, still starts with
// the number.
TEST(BackendFormats, StatusTextFormEncodingAndBase64) {
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");

  // An empty value keeps its "=", so the key is still sent.
  EXPECT_EQ(form_encode({{"lang", "ko"}, {"prompt", ""}}), "lang=ko&prompt=");
  // Each UTF-8 byte of the Korean text becomes its own %XX, the comma becomes %2C and each space
  // becomes '+'.
  EXPECT_EQ(form_encode({{"lang", "ko"}, {"prompt", "회의록, 벨마퀸트, A B"}}),
            "lang=ko&prompt=%ED%9A%8C%EC%9D%98%EB%A1%9D%2C+%EB%B2%A8%EB%A7%88%ED%80%B8%ED%8A%B8%2C+A+B");
  // Only '*', '-', '.' and '_' pass unchanged here; '~' becomes %7E, and '+' becomes %2B so that
  // it stays distinct from an encoded space.
  EXPECT_EQ(form_encode({{"a", "~*-._ +&=/한"}}), "a=%7E*-._+%2B%26%3D%2F%ED%95%9C");
  EXPECT_EQ(form_encode({}), "");

  EXPECT_EQ(base64_encode(""), "");
  // Padding follows the input length mod 3: one byte gives two '=', two bytes give one, three give
  // none.
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // The bytes are 11111011 11111111 11111110, which split into the six-bit groups 62, 63, 63, 62.
  // These map to '+' and '/', the standard alphabet rather than the URL-safe one.
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xfe", 3)), "+//+");
  // 100 bytes encode to 136 characters, well past the 76-character MIME line width, yet no line
  // break is inserted.
  EXPECT_EQ(base64_encode(std::string(100, 'x')).find('\n'), std::string::npos);
}

using BackendClientTest = fake::FakeBackendTest;

TEST_F(BackendClientTest, SendsWhatTheRequestSays) {
  server_->script("/glossary", {{.status = 200, .body = "가, 나", .content_type = "text/plain"}});
  server_->script("/transcribe", {{.status = 201, .body = "made"}});
  const BackendClient client(server_->url());

  BackendRequest get;
  get.path = "/glossary";
  // An empty bearer still sends an Authorization header, as the checks on the first recorded
  // request show.
  get.bearer = "";
  auto answer = client.send(get);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(*answer->body, "가, 나");

  BackendRequest post;
  post.method = HttpMethod::Post;
  post.path = "/transcribe";
  // The query pairs go through the same form encoding, so "A B" arrives as "A+B".
  post.query = {{"lang", "ko"}, {"prompt", "A B"}};
  post.bearer = "tok";
  post.content_type = "text/plain";
  post.body = "UklGRg==";
  answer = client.send(post);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(*answer->body, "made");

  // The requests are recorded in arrival order, so index 0 is the GET and index 1 is the POST.
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/glossary");
  EXPECT_EQ(seen[0].query, "");
  EXPECT_TRUE(seen[0].has_header("Authorization"));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer");  // "Bearer " as sent; the server trims the space
  EXPECT_EQ(seen[0].header("User-Agent"), std::string("Corvalen/") + build_config::version);
  // A request with no content_type sends no Content-Type header at all.
  EXPECT_FALSE(seen[0].has_header("Content-Type"));

  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].path, "/transcribe");
  EXPECT_EQ(seen[1].query, "lang=ko&prompt=A+B");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[1].header("Content-Type"), "text/plain");
  EXPECT_EQ(seen[1].header("User-Agent"), std::string("Corvalen/") + build_config::version);
  // The POST carries no Expect header, so its body goes out without waiting for a continue reply.
  EXPECT_FALSE(seen[1].has_header("Expect"));
  EXPECT_EQ(seen[1].body, "UklGRg==");
}

// The app starts libcurl with its own version, which the test build sets
// apart from the build's (a newer copy for the update tests). Libcurl is set
// up once per process, so this runs in a fresh child of its own.
using BackendClientDeathTest = fake::FakeBackendTest;

TEST_F(BackendClientDeathTest, CarriesTheVersionTheAppStartedLibcurlWith) {
  // The threadsafe style re-runs the test binary for the child, so the child starts libcurl from
  // scratch instead of inheriting this process's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server_->script("/glossary", {{.status = 200, .body = "가"}});
  // Exit code 1 means the send failed and 2 means the server did not see exactly one request. On
  // success the child prints the sent User-Agent and libcurl_user_agent() in brackets, and the
  // pattern requires both to carry the first version, 0.2.0.
  EXPECT_EXIT(
      {
        platform::init_libcurl("0.2.0");
        platform::init_libcurl("0.3.0");  // the first start holds
        BackendRequest request;
        request.path = "/glossary";
        if (!BackendClient(server_->url()).send(request)) std::_Exit(1);
        const auto seen = server_->requests();
        if (seen.size() != 1) std::_Exit(2);
        std::fprintf(stderr, "[%s] [%s]\n", seen[0].header("User-Agent").c_str(),
                     platform::libcurl_user_agent().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), R"(\[Corvalen/0\.2\.0\] \[Corvalen/0\.2\.0\])");
}

TEST_F(BackendClientTest, PostsJsonAndBodilessPosts) {
  server_->script("/summarize", {{.status = 500, .body = "{}"}});
  server_->script("/check", {{.status = 401}});
  const BackendClient client(server_->url());

  // The members arrive in the order given, and a null member is written as null, as the recorded
  // body shows.
  auto answer = client.post_json("/summarize", std::string("t"), json::Value{{"title", "회의"}, {"previous", nullptr}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);  // any status is an answer

  BackendRequest check;
  check.method = HttpMethod::Post;
  check.path = "/check";
  check.bearer = "t";
  // The POST has no body, so it sends an empty body and no Content-Type, but it does send an
  // explicit Content-Length of 0.
  answer = client.send(check);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);

  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"title":"회의","previous":null})");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].has_header("Content-Type"));
  EXPECT_EQ(seen[1].header("Content-Length"), "0");
}

TEST_F(BackendClientTest, TransportFailuresPassLibcurlTextsThrough) {
  server_->script("/slow", {{.hang = true}});
  // A total limit of 300ms against an answer that never comes, so libcurl's timeout text reaches
  // the caller unchanged.
  const BackendClient quick(server_->url(), 300ms);
  BackendRequest request;
  request.path = "/slow";
  auto answer = quick.send(request);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text().starts_with("Timeout was reached: Operation timed out after "))
      << answer.error().text();

  const std::string url = server_->url();
  // After stop() the same URL refuses connections, so the next send fails with the connect error.
  server_->stop();
  answer = BackendClient(url).send(request);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text().starts_with("Couldn't connect to server")) << answer.error().text();

  // A token with a line break would smuggle headers in: nothing is sent.
  request.bearer = "tok\r\nX-Evil: 1";
  // The server is already stopped, so this exact text can only come from the client refusing the
  // token before it tries to connect.
  answer = BackendClient(url).send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "the token contains a line break");
}

// A backend that answers without end, or stops sending half-way, must not
// hold a request (and an upload slot) until the total limit: both fail the
// attempt with a clear text, and the callers' retry rules take over.
TEST(BackendAnswers, BoundedInSizeAndFailedWhenTheyStall) {
  // Limits of 60s in total, 1048576 bytes per answer and 1s without progress.
  const BackendLimits small{.total = 60s, .answer_bytes = 1u << 20, .stall = 1s};
  BackendRequest request;
  request.path = "/glossary";
  // Folds the three outcomes into one string: a transport failure gets the prefix "no answer:", a
  // good body gives its size, and a failed body gives its own error text. The body is itself a
  // Result, so a status can arrive while the body still fails.
  const auto body_error = [&](const std::string& url) {
    const auto answer = BackendClient(url, small).send(request);
    if (!answer) return "no answer: " + answer.error().text();
    return answer->body ? "body of " + std::to_string(answer->body->size()) : answer->body.error().text();
  };

  {
    SCOPED_TRACE("at the bound, chunked: whole");
    test::RawAnswerServer server(test::chunked_answer(1u << 20, 65536), test::RawAnswerServer::After::Close);
    // Exactly 1048576 bytes is accepted, so the size bound is inclusive.
    EXPECT_EQ(body_error(server.url()), "body of 1048576");
  }
  {
    SCOPED_TRACE("one byte over, chunked without a length");
    // At 1048577 bytes a chunked answer has no length to check up front, so it fails once the
    // running count passes the bound.
    test::RawAnswerServer server(test::chunked_answer((1u << 20) + 1, 65536), test::RawAnswerServer::After::Close);
    EXPECT_EQ(body_error(server.url()), "응답이 너무 큼: 1 MiB 넘음");
  }
  {
    SCOPED_TRACE("a length over the bound, refused before the body");
    // The declared length of 5000000 is refused from the header alone. The server stalls after
    // four bytes, so a stall timeout would be the only other outcome.
    test::RawAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\nxxxx",
                                 test::RawAnswerServer::After::Stall);
    EXPECT_EQ(body_error(server.url()), "응답이 너무 큼: 1 MiB 넘음");
  }
  {
    SCOPED_TRACE("stalled half-way");
    // Declares 100 bytes, sends 4 and then stalls, so the 1s stall limit ends the attempt.
    test::RawAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf",
                                 test::RawAnswerServer::After::Stall);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(body_error(server.url()).starts_with("Timeout was reached: Operation too slow."));
    // 50s is well under the 60s total limit, so a pass shows it was the stall limit that ended the
    // attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 50s);  // the stall, not the total limit
  }
  {
    SCOPED_TRACE("no status line at all");
    test::RawAnswerServer server("", test::RawAnswerServer::After::Stall);
    // With no bytes at all, the stall limit also covers the wait for the status line, and the
    // failure comes back as no answer.
    EXPECT_TRUE(body_error(server.url()).starts_with("no answer: Timeout was reached: Operation too slow."));
  }
}

// The client never follows a redirect: an https backend cannot be turned
// into a plain http one, nor sent anywhere else.
TEST_F(BackendClientTest, RedirectsAreAnswersNotFollowed) {
  // The Location header points back at the same server, so a followed redirect would show up in
  // the recorded requests.
  server_->script("/glossary", {{.status = 302, .body = "", .headers = {{"Location", server_->url() + "/elsewhere"}}}});
  BackendRequest request;
  request.path = "/glossary";
  const auto answer = BackendClient(server_->url()).send(request);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 302);
  // No request for /elsewhere was recorded, so the 302 came back to the caller unfollowed.
  EXPECT_TRUE(server_->requests("/elsewhere").empty());
}

}  // namespace
}  // namespace corvalen::backend
