// The recording bar: the record button, the clock, both meters and the
// message line. While a recording runs the core sends the bar's figures as the
// "status" event whenever they change (up to ten times a second); the page
// asks with the `status` command only once, at load, so that a page loaded
// while the core records (a reload) adopts that recording.

import { announce } from "./announce.js";
import { invoke } from "./bridge.js";
import { COMMAND } from "./names.js";
import { clock, level } from "./format.js";
import { page, $ } from "./state.js";

// Counts the changes of the recording the page has drawn (its own presses and
// the "recording" event). The load's status answer is stale when a change came
// after it was asked for: it may still say "recording" after the stop's event
// arrived, and must not bring the bar back.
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
  if (!page.recording) {
    $("clock").textContent = "00:00";
    idleMeters();
  }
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

// What a meter says, in words, while its source cannot be recorded (no
// device, a failed stream): shown over its track, read as its value.
const MISSING = { "m-mic": "마이크 없음", "m-sys": "시스템 소리 없음" };

// Marks a meter's source as recorded or not; only a change is written and,
// during a recording, announced.
function source(id, ok, { announceChange = true } = {}) {
  const gauge = $(id).closest(".meter");
  if (gauge.classList.contains("off") === !ok) return;
  gauge.classList.toggle("off", !ok);
  if (ok) gauge.removeAttribute("aria-valuetext");
  else gauge.setAttribute("aria-valuetext", MISSING[id]);
  if (!ok && announceChange) announce(MISSING[id]);
}

// The write failure the bar shows now ("" for none), so each is said once.
let writeError = "";

function idleMeters() {
  meter("m-mic", "0px");
  meter("m-sys", "0px");
  source("m-mic", true);
  source("m-sys", true);
  $("mic-silent").hidden = true;
  writeError = "";
}

function drawFigures(status) {
  setText("clock", clock(status.seconds));
  meter("m-mic", level(status.mic));
  meter("m-sys", level(status.sys));
  source("m-mic", status.mic_ok);
  source("m-sys", status.sys_ok);
  $("mic-silent").hidden = !status.mic_silent;
  // A file that can no longer be written is said at once, in the message
  // line, while the recording goes on; the stop's warnings keep it.
  const failure = status.write_error ?? "";
  if (failure !== writeError) {
    writeError = failure;
    if (failure) message(failure);
  }
}

// The "status" event. Only a bar that shows a recording takes figures: one
// that arrives after the stop's answer or event is late and dropped.
export function onStatus(status) {
  if (page.recording && status.recording) drawFigures(status);
}

// At load: the bar shows a recording the core runs already.
export async function adopt() {
  const asked = changes;
  let status;
  try {
    status = await invoke(COMMAND.status);
  } catch {
    return;
  }
  if (asked !== changes || !status.recording || page.recording || page.busy) return;
  page.recording = true;
  drawRecording();
  drawFigures(status);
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
    announce("녹음 시작함");
    onStarted(meta);
  } else {
    $("title").value = "";
    announce("녹음 끝. 정리 시작함");
    if (meta.warnings?.length) message(meta.warnings.join(" · "));
    onStopped(meta);
  }
}
