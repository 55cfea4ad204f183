#pragma once
// The page's command table: every command the page may call, with its
// arguments, its thread and its body. Bodies are the subsystems' own
// functions; this file only binds them to names.

#include <memory>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "platform/audio.h"
#include "platform/keyring.h"
#include "platform/opener.h"
#include "platform/trash.h"
#include "process/driver.h"
#include "signin/login.h"
#include "update/service.h"

namespace corvalen::app {

// What the command bodies reach. Everything referenced outlives the dispatcher.
struct CommandContext {
  AppState& state;
  platform::Keyring& keyring;
  platform::Opener& opener;
  platform::Trash& trash;
  std::shared_ptr<platform::AudioHost> audio;
  // Events, keyring, backend and runtime of the processing runs that stop and
  // reprocess start.
  process::ProcessingContext processing;
  // Keyring, opener, runtime and addresses of the account commands.
  signin::SigninContext signin;
  update::UpdateService& updates;
  // Where the page's player finds a meeting's audio: this, then the id
  // percent-encoded (platform/media_server.h).
  std::string audio_url_base;
};

void register_commands(Dispatcher& dispatcher, CommandContext& context);

}  // namespace corvalen::app
