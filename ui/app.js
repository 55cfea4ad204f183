// A small page that exercises the bridge: version, recording start and stop
// with the clock, the meeting list and the close-blocked message.

import { invoke, listen, version } from "./bridge.js";

const $ = (id) => document.getElementById(id);
let recording = false;
let busy = false;

function clock(seconds) {
  const h = Math.floor(seconds / 3600);
  const m = String(Math.floor(seconds / 60) % 60).padStart(2, "0");
  const s = String(seconds % 60).padStart(2, "0");
  return h > 0 ? `${h}:${m}:${s}` : `${m}:${s}`;
}

function message(text) {
  $("rec-msg").textContent = text;
  $("rec-msg").hidden = !text;
}

async function refresh() {
  let meetings;
  try {
    meetings = await invoke("list_meetings");
  } catch {
    return;
  }
  const list = $("list");
  list.replaceChildren();
  if (meetings.length === 0) {
    const empty = document.createElement("p");
    empty.className = "muted";
    empty.textContent = "회의 없음";
    list.append(empty);
    return;
  }
  for (const meeting of meetings) {
    const item = document.createElement("button");
    item.className = "item";
    item.dataset.id = meeting.id;
    item.textContent = meeting.title || "제목 없는 회의";
    list.append(item);
  }
}

async function toggle() {
  if (busy) return;
  busy = true;
  $("rec").disabled = true;
  message("");
  try {
    if (!recording) {
      await invoke("start_recording", { title: $("title").value });
      recording = true;
    } else {
      const meta = await invoke("stop_recording");
      recording = false;
      $("title").value = "";
      if (meta.warnings.length) message(meta.warnings.join(" · "));
      await refresh();
    }
  } catch (error) {
    message(String(error.message ?? error));
  }
  const label = recording ? "녹음 끝" : "녹음 시작";
  $("rec").classList.toggle("on", recording);
  $("rec-bar").classList.toggle("live", recording);
  $("rec").setAttribute("aria-label", label);
  $("rec").title = label;
  $("title").disabled = recording;
  if (!recording) $("clock").textContent = "00:00";
  $("rec").disabled = false;
  busy = false;
}

async function tick() {
  try {
    const status = await invoke("status");
    if (status.recording) $("clock").textContent = clock(status.seconds);
  } catch {
    // The next poll tries again.
  }
  setTimeout(tick, 100);
}

listen("close-blocked", () => message("녹음 중에는 닫을 수 없음. 먼저 녹음 끝."));
listen("meeting", () => refresh());
$("rec").addEventListener("click", toggle);
version().then((v) => ($("ver").textContent = `Corvalen ${v}`), () => {});
refresh();
tick();
