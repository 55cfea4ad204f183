/*
 * Checks fetch_shared_glossary against a fake backend: the request is a GET with the bearer token,
 * a 2xx text becomes terms, and a 500 or a stopped server gives an empty list.
 */
#include "process/shared_glossary.h"

#include <gtest/gtest.h>

#include "fake_backend/fake_backend.h"

namespace corvalen::process {
namespace {

TEST(SharedGlossary, TermsOfA2xxAnswerElseNothing) {
  auto started = fake::FakeBackend::start();
  ASSERT_TRUE(started) << started.error().text();
  auto& server = *started;
  const backend::BackendClient client(server->url());
  // The body mixes comma separation, a "#" comment line, an empty line and spaces around a term;
  // only the three terms come back, trimmed.
  server->script("/glossary", {{.body = "가, 나\n# 주석\n\n 다 ", .content_type = "text/plain"}});
  EXPECT_EQ(fetch_shared_glossary(client, "tok"), (std::vector<std::string>{"가", "나", "다"}));
  EXPECT_EQ(server->requests("/glossary").back().header("Authorization"), "Bearer tok");
  EXPECT_EQ(server->requests("/glossary").back().method, "GET");

  server->script("/glossary", {{.status = 500, .body = "가, 나"}});
  EXPECT_TRUE(fetch_shared_glossary(client, "tok").empty());
  server->stop();
  // With the server stopped there is no answer at all, which is also an empty list.
  EXPECT_TRUE(fetch_shared_glossary(client, "tok").empty());
}

}  // namespace
}  // namespace corvalen::process
