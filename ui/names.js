// The names of the page bridge, defined once for the page: every command it
// may call and every event it may hear. The core's list is src/core/bridge.h;
// docs/bridge.md is the contract of both, with arguments, answers and
// payloads.

export const COMMAND = Object.freeze({
  startRecording: "start_recording",
  stopRecording: "stop_recording",
  status: "status",
  listMeetings: "list_meetings",
  readMeeting: "read_meeting",
  renameMeeting: "rename_meeting",
  searchMeetings: "search_meetings",
  reveal: "reveal",
  deleteMeeting: "delete_meeting",
  exportMeeting: "export_meeting",
  audioUrl: "audio_url",
  reprocess: "reprocess",
  getAccount: "get_account",
  signinSetup: "signin_setup",
  login: "login",
  logout: "logout",
  getGlossary: "get_glossary",
  setGlossary: "set_glossary",
  installUpdate: "install_update",
  pendingUpdate: "pending_update",
  getOffer: "get_offer",
  acceptOffer: "accept_offer",
  dismissOffer: "dismiss_offer",
  getCallAlerts: "get_call_alerts",
  setCallAlerts: "set_call_alerts",
  getStartAtLogin: "get_start_at_login",
  setStartAtLogin: "set_start_at_login",
});

export const EVENT = Object.freeze({
  meeting: "meeting",
  progress: "progress",
  closeBlocked: "close-blocked",
  update: "update",
  offer: "offer",
  recording: "recording",
  status: "status",
  signinAddress: "signin-address",
});
