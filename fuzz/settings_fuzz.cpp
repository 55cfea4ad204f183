// settings.json reader: any file content loads without crashing, into
// settings that save and load back as the same settings (the glossary
// trimmed at both ends, every text valid as the file stores it).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/settings.h"
#include "core/fs.h"
#include "core/unicode.h"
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
  const account::Settings loaded = account::load_settings(keyring);
  if (unicode::trim(loaded.glossary) != loaded.glossary) std::abort();
  if (!account::save_settings(keyring, loaded)) std::abort();
  if (account::load_settings(keyring) != loaded) std::abort();
  return 0;
}
