// The recording bar: the record button, the clock, both meters and the
// message line, and the `status` polling that feeds them.
//
// Polling runs only while the page believes a recording runs (from the start
// click until the stop answer) and once at start, so an idle window costs
// nothing; a page that starts while the core records (a reload) adopts that
// recording on its first poll.

import { invoke } from "./bridge.js";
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

function idleMeters() {
  $("m-mic").style.width = "0";
  $("m-sys").style.width = "0";
  $("mic-silent").hidden = true;
}

function drawStatus(status) {
  if (status.recording) {
    if (!page.recording && !page.busy) {
      page.recording = true;
      drawRecording();
    }
    $("clock").textContent = clock(status.seconds);
    $("m-mic").style.width = level(status.mic);
    $("m-sys").style.width = level(status.sys);
    $("m-mic").closest(".meter").classList.toggle("off", !status.mic_ok);
    $("m-sys").closest(".meter").classList.toggle("off", !status.sys_ok);
    $("mic-silent").hidden = !status.mic_silent;
  } else if (!page.recording) {
    idleMeters();
  }
}

export async function tick() {
  polling = true;
  try {
    drawStatus(await invoke("status"));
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
      const meta = await invoke("start_recording", { title: $("title").value });
      page.recording = true;
      onStarted(meta);
    } else {
      const meta = await invoke("stop_recording");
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
