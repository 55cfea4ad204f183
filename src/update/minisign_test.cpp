/*
 * Tests minisign parsing and verification against keys made by the test fixture, which signs with
 * either algorithm. Two signing keys live for the whole suite: created in SetUpTestSuite, deleted
 * in TearDownTestSuite. verify_text folds parsing and verification into one string, "ok" or the
 * first error text, so each case compares a single value.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "support/update_fixtures.h"

namespace corvalen::update {
namespace {

using testing::Algorithm;
using testing::SigningKey;

const std::string kData = "release archive bytes\n";

class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new SigningKey();
    other_ = new SigningKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }

  // Parsed afresh on each call from the padded base64 form the app is configured with.
  static PublicKey key() { return parse_public_key(key_->config_value()).value(); }

  static std::string verify_text(const std::string& signature_text, const std::string& data) {
    auto signature = parse_signature(signature_text);
    if (!signature) return signature.error().text();
    auto verified = verify(key(), *signature, data);
    return verified ? "ok" : verified.error().text();
  }

  static SigningKey* key_;
  static SigningKey* other_;
};
SigningKey* MinisignTest::key_ = nullptr;
SigningKey* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, BothAlgorithmsOfTheMinisignCommandVerify) {
  EXPECT_EQ(verify_text(key_->sign(kData, Algorithm::Prehashed), kData), "ok");
  EXPECT_EQ(verify_text(key_->sign(kData, Algorithm::Legacy), kData), "ok");
}

TEST_F(MinisignTest, RefusesChangedDataForeignKeysAndForgedComments) {
  for (Algorithm algorithm : {Algorithm::Prehashed, Algorithm::Legacy}) {
    const std::string signature = key_->sign(kData, algorithm);
    EXPECT_EQ(verify_text(signature, kData + "x"), "서명이 맞지 않음");
    // Empty data still reaches the signature check and fails there.
    EXPECT_EQ(verify_text(signature, ""), "서명이 맞지 않음");
    EXPECT_EQ(verify_text(other_->sign(kData, algorithm), kData), "다른 키로 서명됨");

    std::string forged = signature;
    // 18 is the leading newline plus the 17 characters of "trusted comment: ", so the replace
    // overwrites the first five characters of the comment text while the signature lines stay as
    // signed.
    const std::size_t comment = forged.find("\ntrusted comment: ") + 18;
    forged.replace(comment, 5, "0.9.9");
    EXPECT_EQ(verify_text(forged, kData), "신뢰 주석 서명이 맞지 않음");
  }
}

TEST_F(MinisignTest, AForeignKeyWithTheSameIdStillFails) {
  // A key id is no secret: a signature that claims ours must still verify.
  auto foreign = parse_signature(other_->sign(kData)).value();
  // Only the key id is swapped, so the id check passes and the Ed25519 check against our key is
  // what refuses it.
  foreign.key_id = key().key_id;
  auto verified = verify(key(), foreign, kData);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().text(), "서명이 맞지 않음");
}

TEST_F(MinisignTest, ReadsThePublicKeyInEveryCommonForm) {
  const std::string pub = key_->pub_text();
  // Everything after the first newline: the bare key line, with any trailing newline that parsing
  // trims.
  const std::string line = pub.substr(pub.find('\n') + 1);
  // 152 characters, fewer when the key id's hex in the comment is shorter.
  EXPECT_LE(key_->config_value().size(), 152u);
  for (const std::string& form : {key_->config_value(), pub, line}) {
    auto parsed = parse_public_key(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(parsed->key, key().key);
    EXPECT_EQ(parsed->key_id, key().key_id);
  }
  EXPECT_EQ(parse_public_key("").error().text(), "업데이트 공개 키 없음");
  // Failures come from bad base64, a key line too short, a truncated line, a too-short key line,
  // and a .pub text whose second line is empty.
  for (const std::string& bad :
       {std::string("not base64!"), std::string("untrusted comment: x\nAAAA\n"), line.substr(0, 20),
        "RW" + line.substr(2, 10), "untrusted comment: x\n\n" + line})  // an empty key line
    EXPECT_EQ(parse_public_key(bad).error().text(), "업데이트 공개 키가 잘못됨") << bad;
}

TEST_F(MinisignTest, RefusesMalformedSignatureFiles) {
  const std::string good = key_->sign(kData);
  const auto line = [&](int n) {
    std::size_t start = 0;
    // Each step moves past the next newline, so line(n) is line n counted from zero, without its
    // newline.
    for (int i = 0; i < n; ++i) start = good.find('\n', start) + 1;
    return good.substr(start, good.find('\n', start) - start);
  };
  const std::string cases[] = {
      "",
      line(0) + "\n" + line(1) + "\n",                                           // no trusted comment
      line(0) + "\n" + line(1) + "\n" + line(3) + "\n" + line(2) + "\n",         // lines swapped
      line(0) + "\n" + line(1).substr(0, 40) + "\n" + line(2) + "\n" + line(3),  // short signature
      line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + line(3) + "\nextra\n",
      line(0) + "\n\n" + line(2) + "\n\n",  // empty signature lines
  };
  for (const std::string& text : cases) EXPECT_EQ(verify_text(text, kData), "서명 형식이 잘못됨") << text;
  // Windows line ends are read like Unix ones.
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(verify_text(crlf, kData), "ok");
}

}  // namespace
}  // namespace corvalen::update
