#pragma once
// The app's actions from outside its page: desktop-entry actions, which a
// later start hands to the running copy (`corvalen --action start-recording`),
// and clicks on the call offers' desktop notifications. Both arrive as the
// single-instance application's actions, on the main thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "awareness/call_detector.h"
#include "platform/notifier.h"

namespace corvalen::app {

// Starts a recording with an empty title and shows the window ("녹음 시작").
inline constexpr char kActionStartRecording[] = "start-recording";
// Stops the recording ("녹음 끝내기").
inline constexpr char kActionStopRecording[] = "stop-recording";
// Acts on the offer shown now, as `accept_offer` (a notification's click).
inline constexpr char kActionAcceptOffer[] = "accept-offer";
// What a start at login (`--autostart`) hands to a copy that runs already:
// nothing to do, and the window stays where the user left it.
inline constexpr char kActionLoginStart[] = "login-start";

// `--action NAME` on the command line: runs the action in the running copy,
// or in this one once it is up (the desktop entry's actions).
inline constexpr std::string_view kActionFlag = "--action";

// The action the arguments (without the program's name) name, "" for none;
// fails on a name that is no action ("unknown action `x`").
Result<std::string> action_from_args(std::span<char* const> args);
// The arguments again without `--action NAME`: what an update's restart
// passes on, so a recording started from the desktop's menu does not start
// again in the new copy.
std::vector<std::string> restart_args(std::span<char* const> args);

// Every action a request may name.
std::vector<std::string> action_names();
bool is_action(std::string_view name);

// Runs a request on the main thread: "" shows the window, else one of
// action_names(). Failures ("이미 녹음 중") go to the log; the page follows
// through the "recording" event.
void perform_request(CommandContext& context, const std::string& action);

// The id of the one offer notification.
inline constexpr char kOfferNotification[] = "offer";

// Shows `offer` as the desktop notification, or withdraws it when none. Main thread.
void show_offer_notification(platform::Notifier& notifier, const std::optional<awareness::Offer>& offer);

}  // namespace corvalen::app
