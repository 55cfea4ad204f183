// The reading pane: the meeting's state box, the minutes and the transcript
// side by side (or behind tabs when the pane is narrow), with copy, redo,
// export, folder and delete tools, and the player below (player.js). `select` is the
// one owner of the selection: it marks the list and draws the pane; the tools act on the meeting the pane shows
// (`#detail[data-id]`), never on a selection still being drawn. Answers that
// arrive after another meeting was selected are dropped; redrawing the same
// meeting keeps both panes' scroll offsets and the focused control.

import { announce, flash } from "./announce.js";
import { invoke } from "./bridge.js";
import { ask } from "./dialog.js";
import { COMMAND } from "./names.js";
import { esc, fullDate, minutes } from "./format.js";
import { ICON, tool } from "./icons.js";
import { markdown } from "./markdown.js";
import { markMatches } from "./search.js";
import { transcript } from "./transcript.js";
import { attachPlayer } from "./player.js";
import { page, $ } from "./state.js";

const COPIED_MS = 1500;
const PANE_NAME = { summary: "회의록", transcript: "받아쓰기" };
const TABS = ["summary", "transcript"];
const spoken = new Map(); // meeting id -> the state text last announced

// The state box's text for a meeting being processed, e.g. "받아쓰는 중 · 3/8".
function progressText(meta) {
  const p = page.progress.get(meta.id);
  const counted = p && p.total > 0;
  return `${meta.stage || "정리 중"}${counted ? ` · ${p.done}/${p.total}` : ""}`;
}

function stateBox(meta) {
  if (meta.status === "processing") {
    const p = page.progress.get(meta.id);
    const counted = p && p.total > 0;
    const width =
      meta.step === "summarizing" ? 100 : counted ? Math.round((p.done / p.total) * 100) : 0;
    return (
      `<div class="state"><p>${esc(progressText(meta))}</p>` +
      `<div class="track" role="progressbar" aria-label="정리 진행" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${width}">` +
      `<div class="fill" style="width:${width}%"></div></div></div>`
    );
  }
  if (meta.status === "error") {
    return (
      `<div class="state failed"><p>${esc(meta.stage || "정리 실패")}</p><p class="err">${esc(meta.error || "")}</p>` +
      '<p class="hint">녹음은 그대로 있음. 다시 정리를 누르면 처음부터 다시 정리함</p></div>'
    );
  }
  if (meta.status === "recording") return '<div class="state live"><p>녹음 중</p></div>';
  return "";
}

function pane(name, content, tools) {
  const on = page.tab === name ? " on" : "";
  return (
    `<section class="pane${on}" data-pane="${name}" id="pane-${name}" role="tabpanel" aria-labelledby="tab-${name}">` +
    `<div class="head"><h2>${PANE_NAME[name]}</h2><div class="tools">${tools.join("")}</div></div>` +
    `<div class="body" tabindex="0">${content}</div></section>`
  );
}

const PLACEHOLDER = {
  recording: "녹음이 끝나면 정리함",
  processing: "정리가 끝나면 회의록",
};

// Shown only in print (the PDF export): what the minutes are of.
function printHead(meta) {
  return (
    `<header class="print-head"><h1>${esc(meta.title || "제목 없는 회의")}</h1>` +
    `<p>${esc(fullDate(meta.started))} · ${esc(minutes(meta.seconds))}</p></header>`
  );
}

function render(detail) {
  const meta = detail.meta;
  const summary = detail.summary || "";
  const text = detail.transcript || "";
  const lines = detail.lines ?? [];
  const summaryContent = summary
    ? `<div class="md">${markdown(summary)}</div>`
    : `<p class="muted">${PLACEHOLDER[meta.status] ?? "회의록 없음"}</p>`;
  const playable = detail.has_audio && meta.status !== "recording";
  const transcriptContent = text
    ? `<div class="tr">${transcript(lines, { playable })}</div>`
    : '<p class="muted">받아쓴 글 없음</p>';
  const finished = meta.status === "done" || meta.status === "error";

  const summaryTools = [];
  if (summary) summaryTools.push(tool("copy", `${PANE_NAME.summary} 복사`));
  // Without its recordings a meeting cannot be processed again.
  if (finished) summaryTools.push(tool("redo", "다시 정리"));
  const common = [tool("folder", "폴더 열기"), tool("delete", "삭제")];
  if (finished && (summary || text)) common.unshift(tool("export", "내보내기"));
  summaryTools.push(...common);
  const transcriptTools = [];
  if (text) transcriptTools.push(tool("copy", `${PANE_NAME.transcript} 복사`));
  transcriptTools.push(...common);
  const gone = finished && !detail.has_audio ? '<p class="player gone muted">녹음 파일 삭제됨</p>' : "";

  const tabs = TABS.map((name) => {
    const on = page.tab === name;
    return (
      `<button type="button" class="tab${on ? " on" : ""}" data-tab="${name}" id="tab-${name}" role="tab"` +
      ` aria-selected="${on}" aria-controls="pane-${name}" tabindex="${on ? 0 : -1}">${PANE_NAME[name]}</button>`
    );
  }).join("");
  return (
    printHead(meta) +
    `<div class="tabs" role="tablist" aria-label="보기">${tabs}</div>` +
    stateBox(meta) +
    '<p class="note err" hidden></p>' +
    `<div class="panes">${pane("summary", summaryContent, summaryTools)}${pane("transcript", transcriptContent, transcriptTools)}</div>` +
    gone
  );
}

// A selector for the focused control inside the pane, to focus its redrawn
// twin; null when focus is elsewhere.
function focusedKey(box) {
  const el = document.activeElement;
  if (!box.contains(el)) return null;
  if (el.dataset.tab) return `[data-tab="${el.dataset.tab}"]`;
  const within = el.closest("[data-pane]")?.dataset.pane;
  if (el.dataset.act && within) return `[data-pane="${within}"] [data-act="${el.dataset.act}"]`;
  if (el.classList.contains("body") && within) return `[data-pane="${within}"] .body`;
  return null;
}

// Announces the state box's text when it changes for the meeting shown.
function speakState(meta) {
  const text = meta.status === "processing" ? progressText(meta) : "";
  if (text && spoken.get(meta.id) !== text) announce(text);
  spoken.set(meta.id, text);
}

export async function show(id) {
  let detail;
  try {
    detail = await invoke(COMMAND.readMeeting, { id });
  } catch {
    return;
  }
  if (page.selected !== id) return;
  const reader = $("detail");
  const same = reader.dataset.id === id;
  const offsets = same ? [...reader.querySelectorAll(".body")].map((body) => body.scrollTop) : [];
  const focused = same ? focusedKey(reader) : null;
  const hadFocus = reader.contains(document.activeElement);
  const kept = same ? reader.querySelector(".note")?.textContent ?? "" : "";
  reader.innerHTML = render(detail);
  if (kept) Object.assign(reader.querySelector(".note"), { textContent: kept, hidden: false });
  attachPlayer(detail);
  if (same) reader.querySelectorAll(".body").forEach((body, i) => (body.scrollTop = offsets[i] ?? 0));
  markMatches(reader, !same);
  reader.dataset.id = id;
  reader.dataset.title = detail.meta.title;
  page.copies = { summary: detail.summary || "", transcript: detail.transcript || "" };
  speakState(detail.meta);
  // A control that went away (redo while processing) hands focus to the
  // meeting's item in the list rather than to the page.
  if (hadFocus) (reader.querySelector(focused) ?? document.querySelector("#list .item.sel"))?.focus();
}

// Selects meeting `id`: the list marks it and the reading pane shows it.
// `tab` resets the narrow layout's tab (a meeting picked in the list opens
// on its minutes).
export function select(id, { tab } = {}) {
  page.selected = id;
  if (tab) page.tab = tab;
  for (const item of $("list").querySelectorAll(".item")) {
    const on = item.dataset.id === id;
    item.classList.toggle("sel", on);
    if (on) item.setAttribute("aria-current", "true");
    else item.removeAttribute("aria-current");
  }
  return show(id);
}

// Writes `text` to the clipboard: the clipboard API where the page may use
// it, else a copy command on a hidden text area (this runs in a click).
async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Falls through to the copy command.
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.className = "offscreen";
  const focused = document.activeElement;
  document.body.append(area);
  area.select();
  document.execCommand("copy");
  area.remove();
  focused?.focus();
}

function copied(button, which) {
  button.innerHTML = ICON.check;
  button.classList.add("ok");
  flash(`${PANE_NAME[which]} 복사함`);
  setTimeout(() => {
    button.innerHTML = ICON.copy;
    button.classList.remove("ok");
  }, COPIED_MS);
}

// A rejection of a tool, shown under the state box and announced.
export function note(text) {
  const line = $("detail").querySelector(".note");
  line.textContent = text;
  line.hidden = !text;
  if (text) announce(text, { assertive: true });
}

function switchTab(name, { focus = false } = {}) {
  page.tab = name;
  for (const el of $("detail").querySelectorAll("[data-tab], [data-pane]"))
    el.classList.toggle("on", (el.dataset.tab ?? el.dataset.pane) === name);
  for (const tab of $("detail").querySelectorAll("[data-tab]")) {
    const on = tab.dataset.tab === name;
    tab.setAttribute("aria-selected", String(on));
    tab.tabIndex = on ? 0 : -1;
    if (on && focus) tab.focus();
  }
}

// Redo replaces the minutes: when there are some, the user confirms first.
async function redo(id) {
  if (page.copies.summary && !(await ask("회의록을 새로 만들까요?", { yes: "새로 만들기", no: "취소" }))) return;
  try {
    await invoke(COMMAND.reprocess, { id });
    announce("다시 정리 시작함");
  } catch (error) {
    if ($("detail").dataset.id === id) note(`다시 정리할 수 없음: ${error?.message ?? error}`);
  }
}

async function reveal(id) {
  try {
    await invoke(COMMAND.reveal, { id });
  } catch (error) {
    if ($("detail").dataset.id === id) note(`폴더를 열 수 없음: ${error?.message ?? error}`);
  }
}

// One listener for every click inside the reading pane; the tools act on the
// meeting the pane shows.
export function onReaderClick() {
  $("detail").addEventListener("click", (event) => {
    const tab = event.target.closest("[data-tab]");
    if (tab) return switchTab(tab.dataset.tab);
    const button = event.target.closest("[data-act]");
    const id = $("detail").dataset.id;
    if (!button || !id) return;
    note("");
    switch (button.dataset.act) {
      case "copy": {
        const which = button.closest("[data-pane]").dataset.pane;
        copyText(page.copies[which]).then(() => copied(button, which), (error) => note(String(error?.message ?? error)));
        break;
      }
      case "redo":
        redo(id);
        break;
      case "folder":
        reveal(id);
        break;
    }
  });
  // Arrow keys move between the narrow layout's tabs.
  $("detail").addEventListener("keydown", (event) => {
    const tab = event.target.closest("[data-tab]");
    if (!tab || (event.key !== "ArrowLeft" && event.key !== "ArrowRight")) return;
    event.preventDefault();
    const next = TABS[(TABS.indexOf(tab.dataset.tab) + 1) % TABS.length];
    switchTab(next, { focus: true });
  });
}
