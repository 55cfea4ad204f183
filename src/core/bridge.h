#pragma once
// The names of the page bridge, defined once for the core: every command the
// page may call and every event the core emits. The page's own list is
// ui/names.js; docs/bridge.md is the written contract of both, with each
// command's arguments and answer and each event's payload.

namespace corvalen::bridge {

// Commands (bound to their bodies in app/commands.cpp).
inline constexpr char kStartRecording[] = "start_recording";
inline constexpr char kStopRecording[] = "stop_recording";
inline constexpr char kStatus[] = "status";
inline constexpr char kListMeetings[] = "list_meetings";
inline constexpr char kReadMeeting[] = "read_meeting";
inline constexpr char kRenameMeeting[] = "rename_meeting";
inline constexpr char kSearchMeetings[] = "search_meetings";
inline constexpr char kReveal[] = "reveal";
inline constexpr char kDeleteMeeting[] = "delete_meeting";
inline constexpr char kExportMeeting[] = "export_meeting";
inline constexpr char kAudioUrl[] = "audio_url";
inline constexpr char kReprocess[] = "reprocess";
inline constexpr char kGetAccount[] = "get_account";
inline constexpr char kSigninSetup[] = "signin_setup";
inline constexpr char kLogin[] = "login";
inline constexpr char kLogout[] = "logout";
inline constexpr char kGetGlossary[] = "get_glossary";
inline constexpr char kSetGlossary[] = "set_glossary";
inline constexpr char kInstallUpdate[] = "install_update";
inline constexpr char kPendingUpdate[] = "pending_update";
inline constexpr char kGetOffer[] = "get_offer";
inline constexpr char kAcceptOffer[] = "accept_offer";
inline constexpr char kDismissOffer[] = "dismiss_offer";
inline constexpr char kGetCallAlerts[] = "get_call_alerts";
inline constexpr char kSetCallAlerts[] = "set_call_alerts";
inline constexpr char kGetStartAtLogin[] = "get_start_at_login";
inline constexpr char kSetStartAtLogin[] = "set_start_at_login";

// Events.
inline constexpr char kEventMeeting[] = "meeting";
inline constexpr char kEventProgress[] = "progress";
inline constexpr char kEventCloseBlocked[] = "close-blocked";
inline constexpr char kEventUpdate[] = "update";
inline constexpr char kEventOffer[] = "offer";
inline constexpr char kEventRecording[] = "recording";
inline constexpr char kEventStatus[] = "status";
inline constexpr char kEventSigninAddress[] = "signin-address";

}  // namespace corvalen::bridge
