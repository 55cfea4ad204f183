#include "app/commands.h"

#include "account/settings.h"
#include "core/bridge.h"
#include "platform/autostart.h"
#include "process/transcript.h"
#include "record/recording.h"
#include "search/index.h"
#include "signin/redirect.h"
#include "store/delete.h"
#include "store/meetings.h"
#include "update/installed_app.h"

namespace corvalen::app {

namespace {

const std::vector<ArgDecl> kId = {{"id", ArgType::Text}};

void add_meeting_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({bridge::kListMeetings, RunsOn::Main, {}, [](const Arguments&) -> Result<json::Value> {
                    return store::list_meetings();
                  }});
  dispatcher.add({bridge::kReadMeeting, RunsOn::Main, kId, [](const Arguments& args) -> Result<json::Value> {
                    const store::MeetingDetail detail = TRY(store::read_meeting(args.text("id")));
                    // The transcript's lines as data too, so the page never
                    // parses the text for times and speakers.
                    json::Value value = detail.to_json();
                    value["lines"] = process::to_json(process::parse_transcript(detail.transcript));
                    return value;
                  }});
  dispatcher.add({bridge::kRenameMeeting,
                  RunsOn::Main,
                  {{"id", ArgType::Text}, {"title", ArgType::Text}},
                  [](const Arguments& args) -> Result<json::Value> {
                    TRY_VOID(store::rename_meeting(args.text("id"), args.text("title")));
                    return json::Value();
                  }});
  // The address of the meeting's mixed recordings for the page's player, or
  // "없는 회의" for an id that is no plain folder name. The server accepts
  // connections from the first call until it has been idle for a while; the
  // page asks again before it plays.
  dispatcher.add({bridge::kAudioUrl, RunsOn::Main, kId, [&context](const Arguments& args) -> Result<json::Value> {
                    const std::string& id = args.text("id");
                    if (!store::is_valid_id(id)) return fail(std::string(store::kNoSuchMeeting));
                    if (context.serve_audio) TRY_VOID(context.serve_audio());
                    return json::Value(context.audio_url_base + signin::percent_encode_all(id));
                  }});
  // Async: the first query after start reads every meeting's texts.
  dispatcher.add(
      {bridge::kSearchMeetings,
       RunsOn::Async,
       {{"query", ArgType::Text}},
       [](const Arguments& args) -> Result<json::Value> { return search::search_meetings(args.text("query")); }});
  // Async: it waits for the user's answer in the save dialog, and for the
  // printing, both on the main thread.
  dispatcher.add({bridge::kExportMeeting,
                  RunsOn::Async,
                  {{"id", ArgType::Text}, {"format", ArgType::Text}},
                  [&context](const Arguments& args) {
                    return export_meeting(context.exports, args.text("id"), args.text("format"));
                  }});
  dispatcher.add({bridge::kReveal, RunsOn::Main, kId, [&context](const Arguments& args) -> Result<json::Value> {
                    TRY_VOID(store::reveal(args.text("id"), context.opener));
                    return json::Value();
                  }});
}

// delete_meeting {id, audio_only, permanent}: moves the meeting's folder (or
// only its recordings) to the trash, or deletes it for good when the page
// asks so after the trash was unavailable. Answers "deleted", or
// "trash_unavailable" when nothing could be moved.
void add_deletion_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({bridge::kDeleteMeeting,
                  RunsOn::Main,
                  {{"id", ArgType::Text}, {"audio_only", ArgType::Flag}, {"permanent", ArgType::Flag}},
                  [&context](const Arguments& args) -> Result<json::Value> {
                    const std::string& id = args.text("id");
                    // A reprocess that has just started has not written its status yet.
                    if (process::is_processing(id)) return fail(std::string(store::kDeleteWhileProcessing));
                    const auto outcome = TRY(store::delete_meeting(
                        id, args.flag("audio_only") ? store::DeletePart::Recordings : store::DeletePart::Meeting,
                        args.flag("permanent") ? store::DeleteWay::Permanently : store::DeleteWay::Trash,
                        context.trash));
                    // The search index sees the folder gone at its next query.
                    return json::Value(outcome == store::DeleteOutcome::Deleted ? "deleted" : "trash_unavailable");
                  }});
}

void add_glossary_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({bridge::kGetGlossary, RunsOn::Main, {}, [&context](const Arguments&) -> Result<json::Value> {
                    return json::Value(account::get_glossary(context.keyring));
                  }});
  dispatcher.add({bridge::kSetGlossary,
                  RunsOn::Main,
                  {{"glossary", ArgType::Text}},
                  [&context](const Arguments& args) -> Result<json::Value> {
                    TRY_VOID(account::set_glossary(context.keyring, args.text("glossary")));
                    return json::Value();
                  }});
}

// The page follows a recording started or stopped anywhere (a notification,
// a desktop-entry action, its own button) through this event.
json::Value tell_page(CommandContext& context, json::Value meta) {
  context.processing.events.emit(bridge::kEventRecording, meta);
  return meta;
}

// The offers learn every change of the recording from the slot itself.
void tell_offers(CommandContext& context) {
  if (context.offers) context.offers->recording_changed(record::is_recording(context.state.recording));
}

void add_recording_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({bridge::kStartRecording, RunsOn::Main, {{"title", ArgType::Text}}, [&context](const Arguments& args) {
                    return start_recording_command(context, args.text("title"));
                  }});
  dispatcher.add({bridge::kStopRecording, RunsOn::Main, {}, [&context](const Arguments&) {
                    return stop_recording_command(context);
                  }});
  dispatcher.add({bridge::kStatus, RunsOn::Main, {}, [&context](const Arguments&) -> Result<json::Value> {
                    return record::to_json(record::status(context.state.recording));
                  }});
}

void add_offer_commands(Dispatcher& dispatcher, CommandContext& context) {
  // What the page shows at load, before any "offer" event.
  dispatcher.add({bridge::kGetOffer, RunsOn::Main, {}, [&context](const Arguments&) -> Result<json::Value> {
                    return context.offers ? context.offers->current_json() : awareness::offer_json(std::nullopt);
                  }});
  dispatcher.add(
      {bridge::kAcceptOffer, RunsOn::Main, {}, [&context](const Arguments&) { return accept_offer(context); }});
  dispatcher.add({bridge::kDismissOffer, RunsOn::Main, {}, [&context](const Arguments&) -> Result<json::Value> {
                    if (context.offers) context.offers->dismiss();
                    return json::Value();
                  }});
  dispatcher.add({bridge::kGetCallAlerts, RunsOn::Main, {}, [](const Arguments&) -> Result<json::Value> {
                    return json::Value(account::call_alerts_enabled());
                  }});
  dispatcher.add({bridge::kSetCallAlerts,
                  RunsOn::Main,
                  {{"enabled", ArgType::Flag}},
                  [&context](const Arguments& args) -> Result<json::Value> {
                    TRY_VOID(account::set_call_alerts(context.keyring, args.flag("enabled")));
                    if (context.offers) context.offers->set_enabled(args.flag("enabled"));
                    return json::Value();
                  }});
}

// The autostart entry first, then the setting; a setting that cannot be
// saved takes the entry back, so the two agree.
Result<json::Value> set_start_at_login(CommandContext& context, bool enabled) {
  const auto apply = [](bool on) {
    return on ? platform::write_autostart_entry(update::autostart_executable()) : platform::remove_autostart_entry();
  };
  TRY_VOID(apply(enabled));
  if (auto saved = account::set_start_at_login(context.keyring, enabled); !saved) {
    (void)apply(!enabled);
    return fail(std::move(saved).error());
  }
  return json::Value();
}

void add_start_at_login_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({bridge::kGetStartAtLogin, RunsOn::Main, {}, [](const Arguments&) -> Result<json::Value> {
                    return json::Value(account::start_at_login_enabled());
                  }});
  dispatcher.add(
      {bridge::kSetStartAtLogin, RunsOn::Main, {{"enabled", ArgType::Flag}}, [&context](const Arguments& args) {
         return set_start_at_login(context, args.flag("enabled"));
       }});
}

void add_processing_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({bridge::kReprocess, RunsOn::Main, kId, [&context](const Arguments& args) -> Result<json::Value> {
                    TRY(process::reprocess(context.processing, args.text("id")));
                    return json::Value();
                  }});
}

void add_account_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({bridge::kLogin, RunsOn::Async, {}, [&context](const Arguments&) -> Result<json::Value> {
                    return json::Value(TRY(signin::login(context.signin)));
                  }});
  dispatcher.add({bridge::kGetAccount, RunsOn::Async, {}, [&context](const Arguments&) -> Result<json::Value> {
                    return json::Value(signin::get_account(context.signin));
                  }});
  dispatcher.add({bridge::kSigninSetup, RunsOn::Main, {}, [&context](const Arguments&) -> Result<json::Value> {
                    json::Value value = json::Value::object();
                    value["configured"] = context.signin.configured;
                    return value;
                  }});
  // Async: it asks the credential store, which the main thread never waits for.
  dispatcher.add({bridge::kLogout, RunsOn::Async, {}, [&context](const Arguments&) -> Result<json::Value> {
                    TRY_VOID(signin::logout(context.keyring));
                    return json::Value();
                  }});
}

void add_update_commands(Dispatcher& dispatcher, CommandContext& context) {
  // After a successful installation the process restarts, so the call never
  // answers.
  dispatcher.add({bridge::kInstallUpdate, RunsOn::Async, {}, [&context](const Arguments&) -> Result<json::Value> {
                    TRY_VOID(context.updates.install_update());
                    return json::Value();
                  }});
  // The version the banner offers, or null: for a page that loads after the
  // "update" event.
  dispatcher.add({bridge::kPendingUpdate, RunsOn::Main, {}, [&context](const Arguments&) -> Result<json::Value> {
                    const auto pending = context.updates.pending_update();
                    return pending ? json::Value(*pending) : json::Value();
                  }});
}

}  // namespace

Result<json::Value> start_recording_command(CommandContext& context, std::string_view title) {
  auto started = record::start_recording(context.state.recording, title, context.audio);
  if (started && context.status_feed) context.status_feed->start();
  tell_offers(context);
  return tell_page(context, store::to_page_json(TRY(std::move(started))));
}

Result<json::Value> stop_recording_command(CommandContext& context) {
  // A refusal to start (the meeting is already being processed) leaves the
  // meeting in "processing" for that run to finish.
  const record::ProcessingStarter start = [&context](const std::string& id) {
    (void)process::start_processing(context.processing, id);
  };
  // The feed ends first, so that the stop's event is the last the bar hears.
  if (context.status_feed) context.status_feed->stop();
  auto stopped = record::stop_recording(context.state.recording, start);
  tell_offers(context);
  return tell_page(context, store::to_page_json(TRY(std::move(stopped))));
}

Result<json::Value> accept_offer(CommandContext& context) {
  const auto offer = context.offers ? context.offers->current() : std::nullopt;
  if (!offer) return json::Value();
  if (offer->kind == awareness::Offer::Kind::End) return stop_recording_command(context);
  auto started = start_recording_command(context, "");
  if (context.present) context.present();
  return started;
}

void register_commands(Dispatcher& dispatcher, CommandContext& context) {
  add_recording_commands(dispatcher, context);
  add_offer_commands(dispatcher, context);
  add_meeting_commands(dispatcher, context);
  add_deletion_commands(dispatcher, context);
  add_processing_commands(dispatcher, context);
  add_glossary_commands(dispatcher, context);
  add_account_commands(dispatcher, context);
  add_start_at_login_commands(dispatcher, context);
  add_update_commands(dispatcher, context);
}

}  // namespace corvalen::app
