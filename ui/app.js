// The main window's page: wires the recording bar, the meeting list and the
// reading pane to the core's events, then starts in a fixed order: the
// sign-in check, the list, a recording the core runs already.

import { announce, flash } from "./announce.js";
import { listen, version } from "./bridge.js";
import { EVENT } from "./names.js";
import { initDeletion } from "./deletion.js";
import "./export.js";
import { ICON } from "./icons.js";
import { ensureLogin, signedOut } from "./login.js";
import "./settings.js";
import { refresh, onPick } from "./meetings.js";
import { initPlayer, releasePlayer } from "./player.js";
import { show, select, onReaderClick } from "./reader.js";
import { onSearch } from "./search.js";
import { adopt, follow, onStatus, toggle } from "./recorder.js";
import { page, $ } from "./state.js";

const reload = (wanted) => refresh(select, wanted);

// What a finished or failed processing run tells a screen reader.
function speakOutcome(meta) {
  const name = meta.title || "제목 없는 회의";
  if (meta.status === "done") announce(`${name}: 정리 끝`);
  else if (meta.status === "error") announce(`${name}: ${meta.stage || "정리 실패"}. ${meta.error}`, { assertive: true });
}

listen(EVENT.meeting, (meta) => {
  if (meta.signed_out) signedOut();
  if (meta.status !== "processing") page.progress.delete(meta.id);
  speakOutcome(meta);
  reload();
});
listen(EVENT.progress, (progress) => {
  page.progress.set(progress.id, progress);
  if (progress.id === page.selected) show(progress.id);
});
listen(EVENT.closeBlocked, () => flash("녹음 중에는 닫을 수 없음. 먼저 녹음 끝.", { assertive: true }));

// The meeting being recorded is listed and shown at once, and the one just
// stopped stays shown while it is processed.
const followers = {
  onStarted: (meta) => reload(meta.id),
  onStopped: (meta) => reload(meta.id),
};
const record = () => toggle(followers);
listen(EVENT.recording, (meta) => follow(meta, followers));
listen(EVENT.status, onStatus);
$("rec").addEventListener("click", record);
$("title").addEventListener("keydown", (event) => {
  if (event.key === "Enter" && !event.isComposing) {
    event.preventDefault();
    record();
  }
});
onPick(select);
onSearch(reload);
onReaderClick();
initPlayer();
// A deleted meeting leaves the pane; the list then selects its first meeting.
initDeletion((id, audioOnly) => {
  if (audioOnly) return show(id);
  if (page.selected === id) {
    releasePlayer();
    page.selected = null;
    const pane = $("detail");
    delete pane.dataset.id;
    pane.innerHTML = '<p class="muted empty">녹음이 끝나면 여기에 회의록</p>';
  }
  return reload();
});
$("open-settings").innerHTML = ICON.gear;
version().then((v) => ($("ver").textContent = `Corvalen ${v}`), () => {});

// Issued in this order; each answers on its own, and a failing sign-in check
// must not keep the list or the recording's adoption from running.
ensureLogin().catch(() => {});
reload();
adopt();
