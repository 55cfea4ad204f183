// meta.json reader: never crashes, and whatever it accepts it writes back in
// a form it reads as the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/meta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto meta = store::parse_meta(text);
  if (!meta) return 0;
  const auto again = store::parse_meta(store::to_file_text(*meta));
  if (!again || !(*again == *meta)) std::abort();
  return 0;
}
