// settings.json reader: any file content loads without crashing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/settings.h"
#include "core/fs.h"
#include "fuzz_home.h"
#include "platform/keyring.h"
#include "support/memory_keyring.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen;
  fuzz::fuzz_home();
  const auto path = account::settings_path();
  (void)fs::create_dirs(path.parent_path());
  if (!fs::write_file(path, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  platform::MemoryKeyring keyring;
  (void)account::load_settings(keyring);
  return 0;
}
