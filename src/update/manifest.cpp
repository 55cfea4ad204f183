/*
 * Parses the update manifest strictly as JSON and requires a version string that parse_version
 * accepts and a `platforms` object. Each platform entry needs a `url` that is an http(s) address
 * and a `signature`. Every parse failure is given the kInvalid context by `parse_manifest`.
 * `release_for` looks up one platform, and `this_platform` names the build's architecture at
 * compile time.
 */
#include "update/manifest.h"

#include "core/json.h"

namespace corvalen::update {

namespace {

constexpr const char* kInvalid = "업데이트 목록이 잘못됨";

Result<std::string> required_string(const json::Value& object, std::string_view name) {
  auto value = TRY(json::get_string(object, name));
  // An absent member arrives as an empty optional and is reported by name.
  if (!value) return fail("missing member `" + std::string(name) + "`");
  return *value;
}

bool is_web_address(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://"})
    if (url.size() > scheme.size() && url.starts_with(scheme)) return true;
  return false;
}

Result<Manifest> parse(std::string_view text) {
  const json::Value root = TRY(json::parse_strict(text));
  if (!root.is_object()) return fail("not a JSON object");
  Manifest manifest;
  manifest.version_text = TRY(required_string(root, "version"));
  // The original text is kept alongside the parsed version.
  manifest.version = TRY(parse_version(manifest.version_text));

  const auto platforms = root.find("platforms");
  if (platforms == root.end()) return fail("missing member `platforms`");
  if (!platforms->is_object()) return fail("`platforms` is not an object");
  for (const auto& [name, entry] : platforms->items()) {
    if (!entry.is_object()) return fail("`platforms." + name + "` is not an object");
    // Into locals first, not inside the braces (see TRY).
    std::string url = TRY_CONTEXT("platforms." + name, required_string(entry, "url"));
    std::string signature = TRY_CONTEXT("platforms." + name, required_string(entry, "signature"));
    Release release{.url = std::move(url), .signature = std::move(signature)};
    if (!is_web_address(release.url)) return fail("`platforms." + name + ".url` is not an http(s) address");
    manifest.platforms.emplace(name, std::move(release));
  }
  return manifest;
}

}  // namespace

// Every failure from `parse`, whatever its reason, gets this context.
Result<Manifest> parse_manifest(std::string_view text) { return TRY_CONTEXT(kInvalid, parse(text)); }

Result<Release> release_for(const Manifest& manifest, std::string_view platform) {
  // The transparent comparator std::less<> lets a string_view be looked up without building a
  // string.
  const auto found = manifest.platforms.find(platform);
  if (found == manifest.platforms.end()) return fail("이 플랫폼용 판 없음: " + std::string(platform));
  return found->second;
}

std::string this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  // Any other machine gets this name, which release_for finds only if the manifest lists it.
  return "linux-unknown";
#endif
}

}  // namespace corvalen::update
