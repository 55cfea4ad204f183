#pragma once
// The user's settings: the sign-in token, the account's e-mail and the user's
// own glossary, whether calls are offered for recording ("회의 알림") and
// whether the app starts at login ("로그인할 때 켜기").
// E-mail, glossary and the switch live in settings.json; the token lives in
// the credential store only. Nothing is kept in memory: every operation loads
// and saves the whole record.
//
// All functions here may run on any thread. Every load and save takes one
// process-wide lock, and update_settings/set_glossary hold it from load to
// save, so two writers that overlap (a sign-in finishing while the glossary is
// saved) each keep the other's change.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/keyring.h"

namespace corvalen::account {

struct Settings {
  std::string token;  // empty = signed out
  std::string email;
  std::string glossary;  // trimmed of white space at both ends
  // "회의 알림": offer to record when a call starts and to stop when it ends.
  // Member `call_alerts`, written only when off; absent or not a boolean
  // reads as on.
  bool call_alerts = true;
  // "로그인할 때 켜기": the desktop starts the app at login. Member
  // `start_at_login`, the file's last, written only when on; absent or not a
  // boolean reads as off. The autostart entry itself is platform/autostart.h's.
  bool start_at_login = false;

  bool operator==(const Settings&) const = default;
};

// platform::app_config_dir() / "settings.json"; store::base_dir() /
// "settings.json" when no config folder is known. Never fails.
std::filesystem::path settings_path();

// Never fails. A missing, unreadable or damaged file (not a JSON object, a
// member that is not a string, a member named twice) reads as three empty
// members. The token is the credential store's item when there is one, else
// the file's `token` member; an unreadable store counts as holding no item.
Settings load_settings(platform::Keyring& keyring);

// Stores the token in the credential store (an empty token deletes the item),
// then replaces settings.json atomically with the e-mail and glossary and an
// always empty `token` member. A credential store failure returns the store's
// text and leaves the file alone; a failed write returns the system's text.
Result<void> save_settings(platform::Keyring& keyring, const Settings& settings);

// Loads, applies `change` and saves, all under the settings lock. `change`
// must not call back into this header (the lock is not recursive). The error
// is save_settings's.
Result<void> update_settings(platform::Keyring& keyring, const std::function<void(Settings&)>& change);

// The `call_alerts` member of settings.json alone (the credential store is
// not asked). Never fails.
bool call_alerts_enabled();

// Sets the switch, keeping everything else. The error is save_settings's.
Result<void> set_call_alerts(platform::Keyring& keyring, bool enabled);

// The `start_at_login` member of settings.json alone. Never fails.
bool start_at_login_enabled();

// Sets `start_at_login`, keeping everything else. The error is save_settings's.
Result<void> set_start_at_login(platform::Keyring& keyring, bool enabled);

// The `glossary` member of load_settings. Never fails.
std::string get_glossary(platform::Keyring& keyring);

// Replaces the glossary with `glossary` trimmed of Unicode white space at both
// ends, keeping token and e-mail. The error is save_settings's.
Result<void> set_glossary(platform::Keyring& keyring, std::string_view glossary);

}  // namespace corvalen::account
