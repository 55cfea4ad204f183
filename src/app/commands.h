#pragma once
// The page's command table: every command the page may call, with its
// arguments, its thread and its body. Bodies are the subsystems' own
// functions; this file only binds them to names.

#include <memory>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/export_meeting.h"
#include "awareness/call_offers.h"
#include "platform/audio_input.h"
#include "platform/keyring.h"
#include "platform/opener.h"
#include "platform/trash.h"
#include "process/driver.h"
#include "record/status_feed.h"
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
  std::string audio_url_base{};
  // Makes the media server accept connections for a while; `audio_url`
  // calls it each time. Empty in tests that serve no audio.
  std::function<Result<void>()> serve_audio{};
  // The call offers the recording commands keep informed; none in tests that
  // do not look at them.
  awareness::CallOffers* offers = nullptr;
  // Sends the recording bar's figures to the page while a recording runs;
  // none in tests that do not look at them.
  record::StatusFeed* status_feed = nullptr;
  // The save dialog and printing of the reading pane's export.
  ExportHooks exports{};
  // Raises the window (an accepted offer shows it); may be empty.
  std::function<void()> present{};
};

// The recording commands' bodies, shared with the offers' acceptance from
// outside the page (notifications, desktop-entry actions).
Result<json::Value> start_recording_command(CommandContext& context, std::string_view title);
Result<json::Value> stop_recording_command(CommandContext& context);
// Acts on the offer shown now: starts a recording with an empty title and
// shows the window ("start"), or stops the recording ("end"). Null when no
// offer holds.
Result<json::Value> accept_offer(CommandContext& context);

void register_commands(Dispatcher& dispatcher, CommandContext& context);

}  // namespace corvalen::app
