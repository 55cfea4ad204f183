#include "signin/pkce.h"

#include <gtest/gtest.h>

#include <map>

namespace corvalen::signin {
namespace {

// RFC 7636 Appendix B.
TEST(Pkce, ChallengeOfTheRfc7636Vector) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(code_challenge(random_unreserved(kVerifierLength)).size(), 43u);
}

TEST(Pkce, RandomStringsUseEveryUnreservedCharacterAndNothingElse) {
  EXPECT_EQ(kUnreserved.size(), 66u);
  EXPECT_EQ(random_unreserved(kVerifierLength).size(), 64u);
  EXPECT_EQ(random_unreserved(kStateLength).size(), 24u);
  EXPECT_NE(random_unreserved(kStateLength), random_unreserved(kStateLength));

  // 66 000 draws: each character is expected 1000 times; a draw that
  // skipped characters or favoured some (modulo bias) would be far off.
  std::map<char, int> counts;
  for (const char c : random_unreserved(66'000)) ++counts[c];
  ASSERT_EQ(counts.size(), 66u);
  for (const auto& [c, count] : counts) {
    EXPECT_NE(kUnreserved.find(c), std::string_view::npos) << c;
    EXPECT_GT(count, 800) << c;
    EXPECT_LT(count, 1200) << c;
  }
}

TEST(Pkce, SameSecretNeedsSameLengthAndBytes) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "abcd"));
  EXPECT_FALSE(same_secret("", "a"));
}

}  // namespace
}  // namespace corvalen::signin
