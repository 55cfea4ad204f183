// Update manifest reader (latest.json from the backend): any body gives a
// manifest or an error text, never a crash. An accepted manifest holds a
// version that reads back the same and only http(s) addresses, and every
// platform it lists is found again.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The version reader alone, on the raw bytes: its order must be a total order.
  static const Version kRunning = parse_version("1.4.2-rc.1").value();
  if (const auto version = parse_version(text)) {
    if ((*version <=> *version) != 0) std::abort();
    if ((*version <=> kRunning) != (0 <=> (kRunning <=> *version))) std::abort();
  }

  const auto manifest = parse_manifest(text);
  if (!manifest) {
    (void)manifest.error().text();
    return 0;
  }
  const auto again = parse_version(manifest->version_text);
  if (!again || !(*again == manifest->version)) std::abort();
  for (const auto& [name, release] : manifest->platforms) {
    if (!release.url.starts_with("https://") && !release.url.starts_with("http://")) std::abort();
    const auto found = release_for(*manifest, name);
    if (!found || found->url != release.url || found->signature != release.signature) std::abort();
  }
  return 0;
}
