// The meeting's player: both recordings mixed by the core and served by its
// loopback media server (the address from `audio_url`), played by the web
// engine. A transcript line's time
// plays from that moment; the bar at the bottom of the reading pane holds
// play/pause, the position (also a slider) and the speed (1×, 1.5×, 2×); the
// line being heard is marked as playback goes on; Space plays or pauses while
// the reading pane has the focus. The audio element lives outside the
// reading pane, so redrawing the pane does not stop it.

import { invoke } from "./bridge.js";
import { COMMAND } from "./names.js";
import { clock } from "./format.js";
import { ICON } from "./icons.js";
import { $ } from "./state.js";

const SPEEDS = [1, 1.5, 2];
const audio = new Audio();
audio.preload = "none";

// The engine's player can stand still while it says it plays (seen after
// speed changes on a loaded machine): everything buffered, no error, and
// neither pause, play nor a seek moves it again. Reloading the source does,
// so a position that stood still for this many checks a second apart while
// playing reloads it and plays on from there.
const STALL_CHECKS = 3;
let stallWatch = null;
let watched = { at: -1, still: 0 };

// The meeting the player holds: its id and length in seconds (from meta.json
// until the audio tells its own); null when the shown meeting has no audio.
let held = null;
// The chosen speed, kept by the page: the label shows the choice even while
// the engine is slow to take it.
let speed = 1;
// A start the user asked for that the engine has not been given yet: it
// waits for the media server (awake), for the stream's length, or for the
// reload of a player that stood still. Meanwhile the element reads as paused
// (a reload pauses it without a "pause" event), so the player counts as
// playing while one waits, and a pause cancels it: else a pause pressed then
// would be taken for a play, and the waiting start would play on anyway.
let starting = null;

const playing = () => starting !== null || !audio.paused;

// Marks a new start as waiting (any earlier one is dropped); answers the
// test a step of it makes before going on: still the start asked for.
function beginStart() {
  const mine = {};
  starting = mine;
  draw();
  return () => starting === mine;
}

// Gives the waiting start to the engine.
function playNow() {
  starting = null;
  audio.play().catch(() => {});
}

const length = () => (Number.isFinite(audio.duration) ? audio.duration : held?.seconds ?? 0);
const speedLabel = (rate) => `${rate}×`;

function bar() {
  return (
    '<div class="player" role="group" aria-label="녹음 듣기">' +
    '<button type="button" class="icon" data-player="toggle"></button>' +
    '<span class="pos"></span>' +
    '<input type="range" data-player="seek" min="0" step="1" value="0" aria-label="재생 위치">' +
    '<button type="button" class="speed" data-player="speed" aria-label="재생 속도" title="재생 속도"></button>' +
    "</div>"
  );
}

// Marks the transcript line being heard: the last one starting at or before
// the position, once playback has begun.
function markLine(pane, at) {
  const lines = pane.querySelectorAll(".tr .said");
  let current = null;
  if (!audio.paused || at > 0)
    for (const line of lines) {
      if (Number(line.dataset.line) > at) break;
      current = line;
    }
  for (const line of pane.querySelectorAll(".tr .said.now")) if (line !== current) line.classList.remove("now");
  if (current && !current.classList.contains("now")) {
    current.classList.add("now");
    if (!audio.paused) current.scrollIntoView({ block: "nearest" });
  }
}

// Draws the bar and the marked line from the audio's state.
function draw() {
  const pane = $("detail");
  const player = pane.querySelector(".player");
  if (!player || !held) return;
  const at = Math.floor(audio.currentTime);
  const total = Math.floor(length());
  const toggle = player.querySelector('[data-player="toggle"]');
  const label = playing() ? "일시 정지" : "재생";
  if (toggle.getAttribute("aria-label") !== label) {
    toggle.innerHTML = playing() ? ICON.pause : ICON.play;
    toggle.setAttribute("aria-label", label);
    toggle.title = label;
  }
  player.querySelector(".pos").textContent = `${clock(at)} / ${clock(total)}`;
  const seek = player.querySelector('[data-player="seek"]');
  seek.max = String(total);
  if (document.activeElement !== seek) seek.value = String(at);
  // Written only when it changes: this runs on every "timeupdate", and a
  // click whose press landed on the text replaced in between is no click.
  const button = player.querySelector('[data-player="speed"]');
  if (button.textContent !== speedLabel(speed)) {
    button.textContent = speedLabel(speed);
    // The name holds the visible speed, so speech input can say what it sees.
    button.setAttribute("aria-label", `재생 속도 ${button.textContent}`);
  }
  markLine(pane, audio.currentTime);
}

// Called after the reading pane was drawn for `detail`: holds the meeting's
// audio when it has any (and is not being recorded) and adds the bar.
export function attachPlayer(detail) {
  const meta = detail.meta;
  const playable = detail.has_audio && meta.status !== "recording";
  if (!held || held.id !== meta.id || !playable) releasePlayer();
  if (!playable) return;
  if (!held) {
    const mine = { id: meta.id, seconds: meta.seconds };
    held = mine;
    invoke(COMMAND.audioUrl, { id: meta.id }).then(
      (url) => {
        if (held === mine) audio.src = url;
      },
      () => {},
    );
  }
  $("detail").insertAdjacentHTML("beforeend", bar());
  draw();
}

function checkStall() {
  if (!held || audio.paused || audio.ended) return stopStallWatch();
  if (audio.currentTime !== watched.at) {
    watched = { at: audio.currentTime, still: 0 };
    return;
  }
  if (++watched.still < STALL_CHECKS) return;
  const at = watched.at;
  const meeting = held;
  watched = { at: -1, still: 0 };
  const still = beginStart();
  // load() keeps `src` and takes the speed back to `defaultPlaybackRate`.
  audio.preload = "metadata";
  audio.load();
  audio.addEventListener("loadedmetadata", () => held === meeting && still() && playFrom(at), { once: true });
}

function startStallWatch() {
  stopStallWatch();
  stallWatch = setInterval(checkStall, 1000);
}

function stopStallWatch() {
  clearInterval(stallWatch);
  stallWatch = null;
  watched = { at: -1, still: 0 };
}

// Stops and lets go of the held meeting's audio (another meeting, or this one deleted).
export function releasePlayer() {
  starting = null;
  audio.pause();
  audio.removeAttribute("src");
  audio.load();
  held = null;
}

// The core's media server takes connections only for a while after
// `audio_url`, so the page asks again before the audio is played or moved;
// the address stays the same. Runs `then` if the meeting is still held.
function awake(then) {
  const meeting = held;
  if (!meeting) return;
  const go = () => held === meeting && then();
  invoke(COMMAND.audioUrl, { id: meeting.id }).then(go, go);
}

function playNowFrom(at, still) {
  // A seek asked before the engine knows the stream waits for what was
  // downloaded up to there; once it knows the length it asks for that range.
  if (audio.readyState === HTMLMediaElement.HAVE_NOTHING) {
    audio.preload = "metadata";
    audio.addEventListener("loadedmetadata", () => held && still() && playNowFrom(at, still), { once: true });
    return;
  }
  audio.currentTime = at;
  playNow();
  draw();
}

export function playFrom(at) {
  if (!held) return;
  const still = beginStart();
  awake(() => still() && playNowFrom(at, still));
}

export function togglePlayback() {
  if (!held) return;
  if (playing()) return pause();
  const still = beginStart();
  awake(() => still() && playNow());
}

// Pauses, and drops a start still waiting. The element fires no "pause" when
// it was paused already (waiting for a reload), so the bar is drawn here.
function pause() {
  starting = null;
  audio.pause();
  draw();
}

function nextSpeed() {
  speed = SPEEDS[(SPEEDS.indexOf(speed) + 1) % SPEEDS.length];
  // Kept as the default too, which a reload of the source goes back to.
  audio.defaultPlaybackRate = speed;
  audio.playbackRate = speed;
  draw();
}

// Space plays or pauses unless a control that Space works itself (a button,
// a field, the slider) has the focus.
function onKey(event) {
  if (event.key !== " " || event.ctrlKey || event.altKey || event.metaKey) return;
  const focus = document.activeElement;
  const pane = $("detail");
  if (!held || !focus || !pane.contains(focus)) return;
  if (focus.closest("button, input, textarea, select, a[href]")) return;
  event.preventDefault();
  togglePlayback();
}

export function initPlayer() {
  const pane = $("detail");
  // Focusable by a click on its text, so Space reaches the player.
  pane.tabIndex = -1;
  pane.addEventListener("click", (event) => {
    const line = event.target.closest("[data-at]");
    if (line) return playFrom(Number(line.dataset.at));
    const control = event.target.closest("[data-player]");
    if (!control) return;
    if (control.dataset.player === "toggle") togglePlayback();
    if (control.dataset.player === "speed") nextSpeed();
  });
  pane.addEventListener("input", (event) => {
    if (event.target.dataset.player !== "seek") return;
    const at = Number(event.target.value);
    awake(() => {
      audio.currentTime = at;
    });
  });
  document.addEventListener("keydown", onKey);
  for (const name of ["play", "pause", "timeupdate", "seeked", "durationchange", "ratechange", "ended"])
    audio.addEventListener(name, draw);
  audio.addEventListener("play", startStallWatch);
  for (const name of ["pause", "ended", "emptied"]) audio.addEventListener(name, stopStallWatch);
}
