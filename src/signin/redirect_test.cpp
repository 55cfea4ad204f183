/*
 * Pins the exact behaviour of the redirect helpers with table-driven cases: target extraction
 * across Unicode spaces, query lookup with its decoding rules, the byte-exact answer pages and the
 * parameter order of the authorisation URL.
 */
#include "signin/redirect.h"

#include <gtest/gtest.h>

#include "signin/login.h"

namespace corvalen::signin {
namespace {

TEST(Redirect, RequestTargetIsTheSecondWord) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"GET /?code=a&state=b HTTP/1.1\r\nHost: x\r\n\r\n", "/?code=a&state=b"},
      {"GET\t/x\u3000HTTP/1.1", "/x"},  // any Unicode space separates
      {"  GET   /y", "/y"},
      {"GET", ""},
      {"", ""},
  };
  // A request with no second word, including a lone "GET" or empty input, gives an empty target.
  for (const auto& [request, target] : cases) EXPECT_EQ(request_target(request), target) << request;
  // Only the first '?' splits, so later '?' characters stay in the query.
  EXPECT_EQ(target_query("/?a=1?b"), "a=1?b");
  EXPECT_EQ(target_query("/favicon.ico"), "");
}

TEST(Redirect, QueryLookupAndPercentDecoding) {
  struct Case {
    std::string_view query;
    std::string_view name;
    std::optional<std::string> value;
  };
  // Each row pins one rule. A key matches only in its raw form, and the first matching piece wins
  // over later ones.
  const Case cases[] = {
      {"code=abc&state=s", "code", "abc"},
      {"code=4%2F0Ab%2fx", "code", "4/0Ab/x"},  // either case of hex digits
      {"code=a+b", "code", "a+b"},              // "+" is not a space
      {"code=100%&x", "code", "100%"},          // "%" without two hex digits stays
      {"code=%zz%4", "code", "%zz%4"},
      {"code=%ED%95%9C", "code", "한"},
      {"code=%FF%FE", "code", ""},             // not UTF-8: empty
      {"code&code=second", "code", "second"},  // a piece without "=" is skipped
      {"code=first&code=second", "code", "first"},
      {"code=", "code", ""},
      {"c%6Fde=x", "code", std::nullopt},  // keys are not decoded
      {"state=s", "code", std::nullopt},
      {"", "code", std::nullopt},
      {"error=access_denied&state=s", "error", "access_denied"},
  };
  for (const Case& c : cases) EXPECT_EQ(query_value(c.query, c.name), c.value) << c.query;
  // "%20" decodes, and "%2" at the end lacks its second digit, so it is kept.
  EXPECT_EQ(percent_decode("a%20b%2"), "a b%2");
}

TEST(Redirect, PagesAreTheFixedBytes) {
  const std::string success = page_html(Page::Success);
  const std::string cancel = page_html(Page::Cancel);
  // These are byte counts of UTF-8 text, and page_answer must report the same count as
  // Content-Length.
  EXPECT_EQ(success.size(), 298u);
  EXPECT_EQ(cancel.size(), 302u);
  EXPECT_TRUE(success.ends_with("<p>로그인 완료. Corvalen 로 돌아가기</p>"));
  EXPECT_TRUE(cancel.ends_with("<p>로그인 취소. Corvalen 에서 다시 시도</p>"));
  // The whole answer is compared byte for byte, status line and headers included.
  EXPECT_EQ(page_answer(Page::Success),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 298\r\n"
            "Connection: close\r\n\r\n" +
                success);
}

TEST(Redirect, AuthorizationUrlInItsFixedOrder) {
  // ':' and '/' are encoded, while digits and '.' are kept.
  EXPECT_EQ(percent_encode_all("http://127.0.0.1:5000"), "http%3A%2F%2F127.0.0.1%3A5000");
  // A space becomes "%20", not '+', and a multi-byte character is encoded one byte at a time.
  EXPECT_EQ(percent_encode_all("a~-._ Z/한"), "a~-._%20Z%2F%ED%95%9C");
  // Only the redirect URI is encoded; the '~' in the state appears exactly as given.
  EXPECT_EQ(authorization_url("https://accounts.example", "client.apps", "http://127.0.0.1:5000",
                              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "st~te", "example.org"),
            "https://accounts.example/o/oauth2/v2/auth?client_id=client.apps"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000&response_type=code&scope=openid%20email%20profile"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
            "&state=st~te&hd=example.org&prompt=select_account");
}

}  // namespace
}  // namespace corvalen::signin
