#include "backend/backend.h"

#include <gtest/gtest.h>

#include "fake_backend/fake_backend.h"
#include "fake_backend/fake_backend_test.h"

namespace corvalen::backend {
namespace {

using namespace std::chrono_literals;

TEST(BackendFormats, StatusTextFormEncodingAndBase64) {
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");

  EXPECT_EQ(form_encode({{"lang", "ko"}, {"prompt", ""}}), "lang=ko&prompt=");
  EXPECT_EQ(form_encode({{"lang", "ko"}, {"prompt", "회의록, 벨마퀸트, A B"}}),
            "lang=ko&prompt=%ED%9A%8C%EC%9D%98%EB%A1%9D%2C+%EB%B2%A8%EB%A7%88%ED%80%B8%ED%8A%B8%2C+A+B");
  EXPECT_EQ(form_encode({{"a", "~*-._ +&=/한"}}), "a=%7E*-._+%2B%26%3D%2F%ED%95%9C");
  EXPECT_EQ(form_encode({}), "");

  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xfe", 3)), "+//+");
  EXPECT_EQ(base64_encode(std::string(100, 'x')).find('\n'), std::string::npos);
}

using BackendClientTest = fake::FakeBackendTest;

TEST_F(BackendClientTest, SendsWhatTheRequestSays) {
  server_->script("/glossary", {{.status = 200, .body = "가, 나", .content_type = "text/plain"}});
  server_->script("/transcribe", {{.status = 201, .body = "made"}});
  const BackendClient client(server_->url());

  BackendRequest get;
  get.path = "/glossary";
  get.bearer = "";
  auto answer = client.send(get);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(*answer->body, "가, 나");

  BackendRequest post;
  post.method = HttpMethod::Post;
  post.path = "/transcribe";
  post.query = {{"lang", "ko"}, {"prompt", "A B"}};
  post.bearer = "tok";
  post.content_type = "text/plain";
  post.body = "UklGRg==";
  answer = client.send(post);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(*answer->body, "made");

  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/glossary");
  EXPECT_EQ(seen[0].query, "");
  EXPECT_TRUE(seen[0].has_header("Authorization"));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer");  // "Bearer " as sent; the server trims the space
  EXPECT_EQ(seen[0].header("User-Agent"), "Corvalen/0.1.8");
  EXPECT_FALSE(seen[0].has_header("Content-Type"));

  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].path, "/transcribe");
  EXPECT_EQ(seen[1].query, "lang=ko&prompt=A+B");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[1].header("Content-Type"), "text/plain");
  EXPECT_EQ(seen[1].header("User-Agent"), "Corvalen/0.1.8");
  EXPECT_FALSE(seen[1].has_header("Expect"));
  EXPECT_EQ(seen[1].body, "UklGRg==");
}

TEST_F(BackendClientTest, PostsJsonAndBodilessPosts) {
  server_->script("/summarize", {{.status = 500, .body = "{}"}});
  server_->script("/check", {{.status = 401}});
  const BackendClient client(server_->url());

  auto answer = client.post_json("/summarize", std::string("t"), json::Value{{"title", "회의"}, {"previous", nullptr}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);  // any status is an answer

  BackendRequest check;
  check.method = HttpMethod::Post;
  check.path = "/check";
  check.bearer = "t";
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
  const BackendClient quick(server_->url(), 300ms);
  BackendRequest request;
  request.path = "/slow";
  auto answer = quick.send(request);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text().starts_with("Timeout was reached: Operation timed out after "))
      << answer.error().text();

  const std::string url = server_->url();
  server_->stop();
  answer = BackendClient(url).send(request);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text().starts_with("Couldn't connect to server")) << answer.error().text();

  // A token with a line break would smuggle headers in: nothing is sent.
  request.bearer = "tok\r\nX-Evil: 1";
  answer = BackendClient(url).send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "the token contains a line break");
}

}  // namespace
}  // namespace corvalen::backend
