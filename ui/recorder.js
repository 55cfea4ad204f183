// The recording bar: the record button, the clock, both meters and the
// message line, and the `status` polling that feeds them.
//
// Polling runs only while the page believes a recording runs (from the start
// click until the stop answer) and once at start, so an idle window costs
// nothing; a page that starts while the core records (a reload) adopts that
// recording on its first poll.

import { announce } from "./announce.js";
import { invoke } from "./bridge.js";
import { COMMAND } from "./names.js";
import { clock, level } from "./format.js";
import { page, $ } from "./state.js";

const POLL_MS = 100;
let polling = false;
// Counts the changes of the recording the page has drawn (its own presses and
// the "recording" event). A status answer asked for before the latest change
// is stale: it may still say "recording" after the stop's event arrived, and
// must not bring the bar back.
let changes = 0;

// The bar's message line: a rejection or the stop's warnings, announced
// assertively; it stays until the next press of the record button.
export function message(text) {
  $("rec-msg").textContent = text;
  $("rec-msg").hidden = !text;
  if (text) announce(text, { assertive: true });
}

// Button, bar, label, clock and title input as `page.recording` says.
function drawRecording() {
  changes++;
  const label = page.recording ? "녹음 끝" : "녹음 시작";
  $("rec").classList.toggle("on", page.recording);
  $("rec-bar").classList.toggle("live", page.recording);
  $("rec").setAttribute("aria-label", label);
  $("rec").title = label;
  $("title").disabled = page.recording;
  if (!page.recording) $("clock").textContent = "00:00";
}

// Writes only what changed: every write makes the web view lay out and
// repaint, ten times a second while recording.
function setText(id, text) {
  if ($(id).textContent !== text) $(id).textContent = text;
}

// A meter's bar and the level it reports (0-100) to assistive technology,
// written only when they changed.
function meter(id, width) {
  if ($(id).style.width === width) return;
  $(id).style.width = width;
  $(id).closest(".meter").setAttribute("aria-valuenow", String(parseInt(width, 10) || 0));
}

function idleMeters() {
  meter("m-mic", "0px");
  meter("m-sys", "0px");
  $("mic-silent").hidden = true;
}

function drawStatus(status) {
  if (status.recording) {
    if (!page.recording && !page.busy) {
      page.recording = true;
      drawRecording();
    }
    setText("clock", clock(status.seconds));
    meter("m-mic", level(status.mic));
    meter("m-sys", level(status.sys));
    $("m-mic").closest(".meter").classList.toggle("off", !status.mic_ok);
    $("m-sys").closest(".meter").classList.toggle("off", !status.sys_ok);
    $("mic-silent").hidden = !status.mic_silent;
  } else if (!page.recording) {
    idleMeters();
  }
}

export async function tick() {
  polling = true;
  const asked = changes;
  try {
    const status = await invoke(COMMAND.status);
    if (asked === changes) drawStatus(status);
  } catch {
    // The next poll asks again.
  }
  if (page.recording || page.busy) {
    setTimeout(tick, POLL_MS);
  } else {
    polling = false;
    idleMeters();
  }
}

function startPolling() {
  if (!polling) tick();
}

// The record button (also Enter in the title field). `onStarted(meta)` and
// `onStopped(meta)` let the list and reading pane follow; the stop waits for
// the list to be reloaded. The button stays focusable while a call runs (a
// disabled button would drop the keyboard focus to the page); presses
// meanwhile do nothing. Focus ends on the button, which stops what it started.
export async function toggle({ onStarted, onStopped }) {
  if (page.busy) return;
  page.busy = true;
  $("rec").setAttribute("aria-disabled", "true");
  message("");
  startPolling();
  try {
    if (!page.recording) {
      const meta = await invoke(COMMAND.startRecording, { title: $("title").value });
      page.recording = true;
      drawRecording();
      if (document.activeElement === $("title") || document.activeElement === document.body) $("rec").focus();
      announce("녹음 시작함");
      await onStarted(meta);
    } else {
      const meta = await invoke(COMMAND.stopRecording);
      page.recording = false;
      $("title").value = "";
      announce("녹음 끝. 정리 시작함");
      if (meta.warnings?.length) message(meta.warnings.join(" · "));
      await onStopped(meta);
    }
  } catch (error) {
    message(String(error?.message ?? error));
  }
  drawRecording();
  $("rec").removeAttribute("aria-disabled");
  page.busy = false;
}

// A recording started or stopped outside the page (a desktop notification, a
// desktop-entry action), from the "recording" event: the bar, the list and
// the reading pane follow as for a press. The page's own presses are told
// too; it already shows those, and one underway finishes on its own answer.
export function follow(meta, { onStarted, onStopped }) {
  const recording = meta.status === "recording";
  if (page.busy || recording === page.recording) return;
  page.recording = recording;
  drawRecording();
  if (recording) {
    startPolling();
    announce("녹음 시작함");
    onStarted(meta);
  } else {
    $("title").value = "";
    announce("녹음 끝. 정리 시작함");
    if (meta.warnings?.length) message(meta.warnings.join(" · "));
    onStopped(meta);
  }
}
