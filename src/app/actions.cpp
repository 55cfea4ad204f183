/*
 * Reads and strips the `--action NAME` pair on the command line, runs a named action on the
 * recording and offer commands, and mirrors the current call offer as one desktop notification.
 * action_from_args finds the name that a later start passes on. restart_args drops that pair so a
 * restarted copy does not repeat it. perform_request then runs the name in the running copy.
 */
#include "app/actions.h"

#include <algorithm>

#include <fmt/format.h>

#include "log/log.h"

namespace corvalen::app {

std::vector<std::string> action_names() {
  return {kActionStartRecording, kActionStopRecording, kActionAcceptOffer, kActionLoginStart};
}

bool is_action(std::string_view name) {
  const auto names = action_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

Result<std::string> action_from_args(std::span<char* const> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != kActionFlag) continue;
    // A trailing `--action` with no name gives "", which is no action, so it fails as an unknown
    // action.
    const std::string name = i + 1 < args.size() ? args[i + 1] : "";
    if (!is_action(name)) return fail(fmt::format("unknown action `{}`", name));
    return name;
  }
  // No flag gives the empty name, which perform_request takes as showing the window.
  return std::string();
}

std::vector<std::string> restart_args(std::span<char* const> args) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Skipping one extra slot also drops the name: {a, --action, start-recording, b} keeps {a, b}.
    if (args[i] == kActionFlag)
      ++i;  // and its name
    else
      kept.emplace_back(args[i]);
  }
  return kept;
}

void perform_request(CommandContext& context, const std::string& action) {
  Result<json::Value> done;
  if (action == kActionStartRecording) {
    done = start_recording_command(context, "");
    // The window is presented after the start attempt, whether or not it succeeded.
    if (context.present) context.present();
  } else if (action == kActionStopRecording) {
    done = stop_recording_command(context);
  } else if (action == kActionAcceptOffer) {
    done = accept_offer(context);
  } else if (action == kActionLoginStart) {
    // The running copy offers calls already.
  } else {
    if (context.present) context.present();
  }
  // A failed command is logged with its action's name.
  if (!done) log::log_line(fmt::format("{}: {}", action, done.error().text()));
}

void show_offer_notification(platform::Notifier& notifier, const std::optional<awareness::Offer>& offer) {
  if (!offer) {
    notifier.withdraw(kOfferNotification);
    return;
  }
  notifier.show(kOfferNotification, {.title = awareness::offer_title(*offer),
                                     .body = awareness::offer_body(*offer),
                                     .action = kActionAcceptOffer,
                                     .action_label = awareness::offer_action(*offer)});
}

}  // namespace corvalen::app
