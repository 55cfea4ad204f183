#pragma once
// The user's settings: the sign-in token, the account's e-mail and the user's
// own glossary, whether calls are offered for recording ("회의 알림") and
// whether the app starts at login ("로그인할 때 켜기").
// E-mail, glossary and the switch live in settings.json; the token lives in
// the credential store only (a token an older version left in the file is
// moved there when the settings are loaded). Nothing is kept in memory: every
// operation reads what it needs afresh.
//
// All functions here may run on any thread; those that take a Keyring& and
// ask it may wait for the credential store (within its limits) and are not
// for the main thread. Changes of the file are serialised by one lock that is
// never held across a credential store call, and update_settings changes only
// the members its `change` changed, so two writers that overlap (a sign-in
// finishing while the glossary is saved) each keep the other's change.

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
// A token in the file is stored in the credential store and removed from the
// file; where the store does not take it, it stays there and the file is made
// 0600.
Settings load_settings(platform::Keyring& keyring);

// Stores the token in the credential store (an empty token deletes the item),
// then replaces settings.json atomically with the e-mail, glossary and switch
// and an empty `token` member. A credential store failure returns the store's
// text and leaves the file alone; a failed write returns the system's text.
Result<void> save_settings(platform::Keyring& keyring, const Settings& settings);

// Loads, applies `change` and saves what it changed, under the token lock:
// the token is stored when it changed and the item deleted when it is empty
// (a token left in the file goes with it); then the changed members replace
// theirs in the file as it is by then. `change` must not call back into this
// header (the locks are not recursive). The error is save_settings's.
Result<void> update_settings(platform::Keyring& keyring, const std::function<void(Settings&)>& change);

// The `call_alerts` member of settings.json alone (the credential store is
// not asked). Never fails.
bool call_alerts_enabled();

// Sets the switch in settings.json, keeping everything else; the credential
// store is not asked, so the main thread may call it. A failed write returns
// the system's text.
Result<void> set_call_alerts(platform::Keyring& keyring, bool enabled);

// The `start_at_login` member of settings.json alone. Never fails.
bool start_at_login_enabled();

// Sets `start_at_login` in settings.json, keeping everything else (the
// credential store is not asked). The error is the file write's.
Result<void> set_start_at_login(platform::Keyring& keyring, bool enabled);

// The `glossary` member of settings.json (the credential store is not
// asked). Never fails.
std::string get_glossary(platform::Keyring& keyring);

// Replaces the glossary in settings.json with `glossary` trimmed of Unicode
// white space at both ends, keeping everything else; the credential store is
// not asked. A failed write returns the system's text.
Result<void> set_glossary(platform::Keyring& keyring, std::string_view glossary);

}  // namespace corvalen::account
