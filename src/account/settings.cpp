#include "account/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "core/fs.h"
#include "core/json.h"
#include "core/unicode.h"
#include "platform/paths.h"
#include "store/meta.h"

namespace corvalen::account {

namespace {

constexpr const char* kFileName = "settings.json";

// Held around each read-modify-write of settings.json and never across a
// credential store call, so a command that touches only the file waits for
// no keyring.
std::mutex& file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Held around each lookup-change-store of the token, so that two changes of
// the token (a sign-in, a rejected token forgotten) do not cross.
std::mutex& token_mutex() {
  static std::mutex mutex;
  return mutex;
}

// All or nothing: one bad member voids the whole file, so a half-understood
// file never mixes with defaults. `token` is the file's own member, which
// only older versions filled.
Settings read_settings_file(const std::filesystem::path& path) {
  const auto text = fs::read_file(path);
  if (!text) return {};
  const auto value = json::parse_strict(*text);
  if (!value || !value->is_object()) return {};

  Settings settings;
  const std::pair<const char*, std::string*> members[] = {
      {"token", &settings.token}, {"email", &settings.email}, {"glossary", &settings.glossary}};
  for (const auto& [name, target] : members) {
    const auto member = json::get_string(*value, name);
    if (!member) return {};
    if (*member) *target = std::move(**member);
  }
  // Added later than the texts: a value of another type is ignored rather
  // than voiding the e-mail and glossary with it.
  if (const auto found = value->find("call_alerts"); found != value->end() && found->is_boolean())
    settings.call_alerts = found->get<bool>();
  if (const auto found = value->find("start_at_login"); found != value->end() && found->is_boolean())
    settings.start_at_login = found->get<bool>();
  return settings;
}

// `file.token` is written as it is: empty, except for a token of an older
// version that no credential store could take.
std::string settings_file_text(const Settings& file) {
  json::Value object = json::Value::object();
  object["token"] = file.token;
  object["email"] = file.email;
  object["glossary"] = file.glossary;
  // Written only when off: on is what a missing member means.
  if (!file.call_alerts) object["call_alerts"] = false;
  // Written only when on: off is what a missing member means.
  if (file.start_at_login) object["start_at_login"] = true;
  return json::to_compact(object);
}

Result<void> write_settings_file(const Settings& file) {
  const std::filesystem::path path = settings_path();
  // A folder that cannot be made shows up as the write's own error below.
  if (path.has_parent_path()) (void)fs::create_dirs(path.parent_path());
  return fs::replace_file_atomically(path, settings_file_text(file));
}

// Applies `change` to the file as it is now, under the file lock.
Result<void> change_file(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(file_mutex());
  Settings file = read_settings_file(settings_path());
  change(file);
  return write_settings_file(file);
}

// Narrows a file that holds a token to the owner, without following a link
// put in its place.
void make_owner_only(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fchmod(fd, fs::kPrivateFileMode);
  ::close(fd);
}

// An older version kept the token in settings.json. It moves into the
// credential store and out of the file; where the store takes nothing (none
// exists or it does not answer) it stays in the file, readable by the owner
// alone. An item the store already holds wins over the file's copy.
void take_file_token(platform::Keyring& keyring, const std::string& file_token, bool store_has_item) {
  if (!store_has_item && !keyring.store(file_token)) {
    make_owner_only(settings_path());
    return;
  }
  (void)change_file([&](Settings& file) {
    if (file.token == file_token) file.token.clear();
  });
}

// With the token lock held.
Settings load_locked(platform::Keyring& keyring) {
  Settings settings;
  {
    std::lock_guard lock(file_mutex());
    settings = read_settings_file(settings_path());
  }
  const std::string file_token = std::exchange(settings.token, {});
  auto stored = keyring.lookup();
  const bool store_has_item = stored && *stored;
  if (store_has_item) settings.token = std::move(**stored);
  if (!file_token.empty()) {
    take_file_token(keyring, file_token, store_has_item);
    if (!store_has_item) settings.token = file_token;
  }
  return settings;
}

// With the token lock held: the token to the credential store (an empty one
// deletes the item), then the file's other members.
Result<void> save_locked(platform::Keyring& keyring, const Settings& settings) {
  if (settings.token.empty())
    TRY_VOID(keyring.remove());
  else
    TRY_VOID(keyring.store(settings.token));
  std::lock_guard lock(file_mutex());
  Settings file = settings;
  file.token.clear();
  return write_settings_file(file);
}

}  // namespace

std::filesystem::path settings_path() {
  if (auto folder = platform::app_config_dir()) return *folder / kFileName;
  return store::base_dir() / kFileName;
}

Settings load_settings(platform::Keyring& keyring) {
  std::lock_guard lock(token_mutex());
  return load_locked(keyring);
}

Result<void> save_settings(platform::Keyring& keyring, const Settings& settings) {
  std::lock_guard lock(token_mutex());
  return save_locked(keyring, settings);
}

Result<void> update_settings(platform::Keyring& keyring, const std::function<void(Settings&)>& change) {
  std::lock_guard lock(token_mutex());
  const Settings before = load_locked(keyring);
  Settings after = before;
  change(after);
  if (after.token.empty()) {
    TRY_VOID(keyring.remove());
  } else if (after.token != before.token) {
    TRY_VOID(keyring.store(after.token));
  }
  // Only the members `change` changed, onto the file as it is now: a file-only
  // change made meanwhile (the glossary saved during a sign-in) stays.
  return change_file([&](Settings& file) {
    if (after.email != before.email) file.email = after.email;
    if (after.glossary != before.glossary) file.glossary = after.glossary;
    if (after.call_alerts != before.call_alerts) file.call_alerts = after.call_alerts;
    if (after.start_at_login != before.start_at_login) file.start_at_login = after.start_at_login;
    // Signed out: a token left in the file from an older version goes too;
    // a token the store took is not kept in the file.
    if (after.token.empty() || after.token != before.token) file.token.clear();
  });
}

bool call_alerts_enabled() {
  std::lock_guard lock(file_mutex());
  return read_settings_file(settings_path()).call_alerts;
}

Result<void> set_call_alerts(platform::Keyring&, bool enabled) {
  return change_file([&](Settings& file) { file.call_alerts = enabled; });
}

bool start_at_login_enabled() {
  std::lock_guard lock(file_mutex());
  return read_settings_file(settings_path()).start_at_login;
}

Result<void> set_start_at_login(platform::Keyring&, bool enabled) {
  return change_file([&](Settings& file) { file.start_at_login = enabled; });
}

std::string get_glossary(platform::Keyring&) {
  std::lock_guard lock(file_mutex());
  return read_settings_file(settings_path()).glossary;
}

Result<void> set_glossary(platform::Keyring&, std::string_view glossary) {
  const std::string trimmed(unicode::trim(glossary));
  return change_file([&](Settings& file) { file.glossary = trimmed; });
}

}  // namespace corvalen::account
