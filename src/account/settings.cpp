#include "account/settings.h"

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

std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

// All or nothing: one bad member voids the whole file, so a half-understood
// file never mixes with defaults.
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

std::string settings_file_text(const Settings& settings) {
  json::Value object = json::Value::object();
  object["token"] = "";  // the token belongs to the credential store alone
  object["email"] = settings.email;
  object["glossary"] = settings.glossary;
  // Written only when off: on is what a missing member means.
  if (!settings.call_alerts) object["call_alerts"] = false;
  // Written only when on: off is what a missing member means.
  if (settings.start_at_login) object["start_at_login"] = true;
  return json::to_compact(object);
}

Settings load_locked(platform::Keyring& keyring) {
  Settings settings = read_settings_file(settings_path());
  if (auto stored = keyring.lookup(); stored && *stored) settings.token = std::move(**stored);
  return settings;
}

Result<void> save_locked(platform::Keyring& keyring, const Settings& settings) {
  if (settings.token.empty())
    TRY_VOID(keyring.remove());
  else
    TRY_VOID(keyring.store(settings.token));

  const std::filesystem::path path = settings_path();
  // A folder that cannot be made shows up as the write's own error below.
  if (path.has_parent_path()) (void)fs::create_dirs(path.parent_path());
  return fs::replace_file_atomically(path, settings_file_text(settings));
}

}  // namespace

std::filesystem::path settings_path() {
  if (auto folder = platform::app_config_dir()) return *folder / kFileName;
  return store::base_dir() / kFileName;
}

Settings load_settings(platform::Keyring& keyring) {
  std::lock_guard lock(settings_mutex());
  return load_locked(keyring);
}

Result<void> save_settings(platform::Keyring& keyring, const Settings& settings) {
  std::lock_guard lock(settings_mutex());
  return save_locked(keyring, settings);
}

Result<void> update_settings(platform::Keyring& keyring, const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_mutex());
  Settings settings = load_locked(keyring);
  change(settings);
  return save_locked(keyring, settings);
}

bool call_alerts_enabled() {
  std::lock_guard lock(settings_mutex());
  return read_settings_file(settings_path()).call_alerts;
}

Result<void> set_call_alerts(platform::Keyring& keyring, bool enabled) {
  return update_settings(keyring, [&](Settings& settings) { settings.call_alerts = enabled; });
}

bool start_at_login_enabled() {
  std::lock_guard lock(settings_mutex());
  return read_settings_file(settings_path()).start_at_login;
}

Result<void> set_start_at_login(platform::Keyring& keyring, bool enabled) {
  return update_settings(keyring, [&](Settings& settings) { settings.start_at_login = enabled; });
}

std::string get_glossary(platform::Keyring& keyring) { return load_settings(keyring).glossary; }

Result<void> set_glossary(platform::Keyring& keyring, std::string_view glossary) {
  const std::string trimmed(unicode::trim(glossary));
  return update_settings(keyring, [&](Settings& settings) { settings.glossary = trimmed; });
}

}  // namespace corvalen::account
