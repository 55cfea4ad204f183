#include "app/commands.h"

#include "account/settings.h"
#include "record/recording.h"
#include "search/index.h"
#include "store/meetings.h"

namespace corvalen::app {

namespace {

const std::vector<ArgDecl> kId = {{"id", ArgType::Text}};

void add_meeting_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({"list_meetings", RunsOn::Main, {},
                  [](const Arguments&) -> Result<json::Value> { return store::list_meetings(); }});
  dispatcher.add({"read_meeting", RunsOn::Main, kId, [](const Arguments& args) -> Result<json::Value> {
                    return TRY(store::read_meeting(args.text("id"))).to_json();
                  }});
  dispatcher.add({"rename_meeting", RunsOn::Main, {{"id", ArgType::Text}, {"title", ArgType::Text}},
                  [](const Arguments& args) -> Result<json::Value> {
                    TRY_VOID(store::rename_meeting(args.text("id"), args.text("title")));
                    return json::Value();
                  }});
  // Async: the first query after start reads every meeting's texts.
  dispatcher.add({"search_meetings", RunsOn::Async, {{"query", ArgType::Text}},
                  [](const Arguments& args) -> Result<json::Value> {
                    return search::search_meetings(args.text("query"));
                  }});
  dispatcher.add({"reveal", RunsOn::Main, kId, [&context](const Arguments& args) -> Result<json::Value> {
                    TRY_VOID(store::reveal(args.text("id"), context.opener));
                    return json::Value();
                  }});
}

void add_glossary_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({"get_glossary", RunsOn::Main, {}, [&context](const Arguments&) -> Result<json::Value> {
                    return json::Value(account::get_glossary(context.keyring));
                  }});
  dispatcher.add({"set_glossary", RunsOn::Main, {{"glossary", ArgType::Text}},
                  [&context](const Arguments& args) -> Result<json::Value> {
                    TRY_VOID(account::set_glossary(context.keyring, args.text("glossary")));
                    return json::Value();
                  }});
}

// The offers learn every change of the recording from the slot itself.
void tell_offers(CommandContext& context) {
  if (context.offers) context.offers->recording_changed(record::is_recording(context.state.recording));
}

void add_recording_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({"start_recording", RunsOn::Main, {{"title", ArgType::Text}},
                  [&context](const Arguments& args) { return start_recording_command(context, args.text("title")); }});
  dispatcher.add({"stop_recording", RunsOn::Main, {},
                  [&context](const Arguments&) { return stop_recording_command(context); }});
  dispatcher.add({"status", RunsOn::Main, {}, [&context](const Arguments&) -> Result<json::Value> {
                    return record::to_json(record::status(context.state.recording));
                  }});
}

void add_offer_commands(Dispatcher& dispatcher, CommandContext& context) {
  // What the page shows at load, before any "offer" event.
  dispatcher.add({"get_offer", RunsOn::Main, {}, [&context](const Arguments&) -> Result<json::Value> {
                    return context.offers ? context.offers->current_json() : awareness::offer_json(std::nullopt);
                  }});
  dispatcher.add({"accept_offer", RunsOn::Main, {},
                  [&context](const Arguments&) { return accept_offer(context); }});
  dispatcher.add({"dismiss_offer", RunsOn::Main, {}, [&context](const Arguments&) -> Result<json::Value> {
                    if (context.offers) context.offers->dismiss();
                    return json::Value();
                  }});
  dispatcher.add({"get_call_alerts", RunsOn::Main, {}, [](const Arguments&) -> Result<json::Value> {
                    return json::Value(account::call_alerts_enabled());
                  }});
  dispatcher.add({"set_call_alerts", RunsOn::Main, {{"enabled", ArgType::Boolean}},
                  [&context](const Arguments& args) -> Result<json::Value> {
                    TRY_VOID(account::set_call_alerts(context.keyring, args.flag("enabled")));
                    if (context.offers) context.offers->set_enabled(args.flag("enabled"));
                    return json::Value();
                  }});
}

void add_processing_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({"reprocess", RunsOn::Main, kId, [&context](const Arguments& args) -> Result<json::Value> {
                    TRY(process::reprocess(context.processing, args.text("id")));
                    return json::Value();
                  }});
}

void add_account_commands(Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add({"login", RunsOn::Async, {}, [&context](const Arguments&) -> Result<json::Value> {
                    return json::Value(TRY(signin::login(context.signin)));
                  }});
  dispatcher.add({"get_account", RunsOn::Async, {}, [&context](const Arguments&) -> Result<json::Value> {
                    return json::Value(signin::get_account(context.signin));
                  }});
  dispatcher.add({"logout", RunsOn::Main, {}, [&context](const Arguments&) -> Result<json::Value> {
                    TRY_VOID(signin::logout(context.keyring));
                    return json::Value();
                  }});
}

void add_update_commands(Dispatcher& dispatcher, CommandContext& context) {
  // After a successful installation the process restarts, so the call never
  // answers.
  dispatcher.add({"install_update", RunsOn::Async, {}, [&context](const Arguments&) -> Result<json::Value> {
                    TRY_VOID(context.updates.install_update());
                    return json::Value();
                  }});
}

}  // namespace

Result<json::Value> start_recording_command(CommandContext& context, std::string_view title) {
  auto started = record::start_recording(context.state.recording, title, context.audio);
  tell_offers(context);
  return store::to_json(TRY(std::move(started)));
}

Result<json::Value> stop_recording_command(CommandContext& context) {
  // A refusal to start (the meeting is already being processed) leaves the
  // meeting in "processing" for that run to finish.
  const record::ProcessingStarter start = [&context](const std::string& id) {
    (void)process::start_processing(context.processing, id);
  };
  auto stopped = record::stop_recording(context.state.recording, start);
  tell_offers(context);
  return store::to_json(TRY(std::move(stopped)));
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
  add_processing_commands(dispatcher, context);
  add_glossary_commands(dispatcher, context);
  add_account_commands(dispatcher, context);
  add_update_commands(dispatcher, context);
}

}  // namespace corvalen::app
