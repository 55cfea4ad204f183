// The recording bar: the record button, the clock, both meters and the
// message line, and the `status` polling that feeds them.
//
// Polling runs only while the page believes a recording runs (from the start
// click until the stop answer) and once at start, so an idle window costs
// nothing; a page that starts while the core records (a reload) adopts that
// recording on its first poll.

import { invoke } from "./bridge.js";
import { COMMAND } from "./names.js";
import { clock, level } from "./format.js";
import { page, $ } from "./state.js";

const POLL_MS = 100;
let polling = false;

export function message(text) {
  $("rec-msg").textContent = text;
  $("rec-msg").hidden = !text;
}

// Button, bar, label, clock and title input as `page.recording` says.
function drawRecording() {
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
function setWidth(id, width) {
  if ($(id).style.width !== width) $(id).style.width = width;
}

function idleMeters() {
  setWidth("m-mic", "0px");
  setWidth("m-sys", "0px");
}

function drawStatus(status) {
  if (status.recording) {
    if (!page.recording && !page.busy) {
      page.recording = true;
      drawRecording();
    }
    setText("clock", clock(status.seconds));
    setWidth("m-mic", level(status.mic));
    setWidth("m-sys", level(status.sys));
    $("m-mic").closest(".meter").classList.toggle("off", !status.mic_ok);
    $("m-sys").closest(".meter").classList.toggle("off", !status.sys_ok);
  } else if (!page.recording) {
    idleMeters();
  }
}

export async function tick() {
  polling = true;
  try {
    drawStatus(await invoke(COMMAND.status));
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

// The record button. `onStarted(meta)` and `onStopped(meta)` let the list and
// reading pane follow; the stop waits for the list to be reloaded.
export async function toggle({ onStarted, onStopped }) {
  if (page.busy) return;
  page.busy = true;
  $("rec").disabled = true;
  message("");
  startPolling();
  try {
    if (!page.recording) {
      const meta = await invoke(COMMAND.startRecording, { title: $("title").value });
      page.recording = true;
      onStarted(meta);
    } else {
      const meta = await invoke(COMMAND.stopRecording);
      page.recording = false;
      $("title").value = "";
      if (meta.warnings?.length) message(meta.warnings.join(" · "));
      await onStopped(meta);
    }
  } catch (error) {
    message(String(error?.message ?? error));
  }
  drawRecording();
  $("rec").disabled = false;
  page.busy = false;
}
