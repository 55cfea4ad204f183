/*
 * Tests parse_manifest and release_for. A valid manifest yields its version text, the parsed
 * version, and each platform's address and signature. Every malformed text fails with a message
 * that starts with a shared prefix followed by the reason.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace corvalen::update {
namespace {

TEST(ManifestTest, ReadsVersionAndPlatforms) {
  // Unknown top-level members such as `notes` are skipped, and a plain http address with a port is
  // accepted alongside https.
  auto manifest = parse_manifest(R"({
    "version": "0.2.0",
    "notes": "ignored",
    "platforms": {
      "linux-x86_64": {"url": "https://example.org/corvalen-0.2.0-linux-x86_64.tar.gz", "signature": "sig a"},
      "linux-aarch64": {"url": "http://127.0.0.1:8080/b.tar.gz", "signature": "sig b"}
    }
  })");
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->version_text, "0.2.0");
  EXPECT_EQ(manifest->version, parse_version("0.2.0").value());
  auto release = release_for(*manifest, "linux-aarch64");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->url, "http://127.0.0.1:8080/b.tar.gz");
  EXPECT_EQ(release->signature, "sig b");
  // A platform missing from `platforms` is an error from release_for, not an empty result, and the
  // message ends with the platform asked for.
  EXPECT_EQ(release_for(*manifest, "linux-riscv64").error().text(), "이 플랫폼용 판 없음: linux-riscv64");
}

TEST(ManifestTest, RefusesInvalidManifests) {
  const std::string entry = R"({"url": "https://e.org/a.tar.gz", "signature": "s"})";
  struct Case {
    std::string text;
    std::string error;
  };
  // Errors are matched as prefixes only, so the empty-text and duplicate-`version` cases check
  // just that parsing fails under the common prefix, whatever detail follows.
  const Case cases[] = {
      {"", "업데이트 목록이 잘못됨: "},
      {"[]", "업데이트 목록이 잘못됨: not a JSON object"},
      {R"({"platforms": {}})", "업데이트 목록이 잘못됨: missing member `version`"},
      {R"({"version": "1.0", "platforms": {}})", "업데이트 목록이 잘못됨: 판 번호가 잘못됨: 1.0"},
      {R"({"version": "1.0.0"})", "업데이트 목록이 잘못됨: missing member `platforms`"},
      {R"({"version": "1.0.0", "platforms": []})", "업데이트 목록이 잘못됨: `platforms` is not an object"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://e.org/a"}}})",
       "업데이트 목록이 잘못됨: platforms.linux-x86_64: missing member `signature`"},
      // The address read before the missing member is freed (a leak under LSan once).
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://downloads.example.org/corvalen.tar.gz"}}})",
       "업데이트 목록이 잘못됨: platforms.linux-x86_64: missing member `signature`"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "file:///etc/passwd", "signature": "s"}}})",
       "업데이트 목록이 잘못됨: `platforms.linux-x86_64.url` is not an http(s) address"},
      {R"({"version": "1.0.0", "version": "9.0.0", "platforms": {}})", "업데이트 목록이 잘못됨: "},
  };
  for (const Case& c : cases) {
    auto manifest = parse_manifest(c.text);
    ASSERT_FALSE(manifest) << c.text;
    EXPECT_TRUE(manifest.error().text().starts_with(c.error)) << manifest.error().text();
  }
  // The same entry shape passes once url and signature are both present and the address is https,
  // so each failure above comes from its listed defect alone.
  EXPECT_TRUE(parse_manifest(R"({"version": "1.0.0", "platforms": {"linux-x86_64": )" + entry + "}}"));
}

}  // namespace
}  // namespace corvalen::update
