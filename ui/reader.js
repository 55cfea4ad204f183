// The reading pane: the meeting's state box, the minutes and the transcript
// side by side (or behind tabs when the pane is narrow), with copy, redo,
// folder and delete tools, and the player below (player.js). Answers that
// arrive after another meeting was selected are dropped; redrawing the same
// meeting keeps both panes' scroll offsets.

import { invoke } from "./bridge.js";
import { esc } from "./format.js";
import { ICON, tool } from "./icons.js";
import { markdown } from "./markdown.js";
import { transcript } from "./transcript.js";
import { attachPlayer } from "./player.js";
import { page, $ } from "./state.js";

const SUMMARIZING = "회의록 정리 중";
const COPIED_MS = 1500;
const PANE_NAME = { summary: "회의록", transcript: "받아쓰기" };

function stateBox(meta) {
  if (meta.status === "processing") {
    const p = page.progress.get(meta.id);
    const counted = p && p.total > 0;
    const width =
      meta.stage === SUMMARIZING ? 100 : counted ? Math.round((p.done / p.total) * 100) : 0;
    return (
      `<div class="state"><p>${esc(meta.stage || "정리 중")}${counted ? ` · ${p.done}/${p.total}` : ""}</p>` +
      `<div class="track"><div class="fill" style="width:${width}%"></div></div></div>`
    );
  }
  if (meta.status === "error") {
    return `<div class="state"><p>${esc(meta.stage || "정리 실패")}</p><p class="err">${esc(meta.error || "")}</p></div>`;
  }
  if (meta.status === "recording") return '<div class="state"><p>녹음 중</p></div>';
  return "";
}

function pane(name, content, tools) {
  const on = page.tab === name ? " on" : "";
  return (
    `<section class="pane${on}" data-pane="${name}">` +
    `<div class="head"><h2>${PANE_NAME[name]}</h2><div class="tools">${tools.join("")}</div></div>` +
    `<div class="body">${content}</div></section>`
  );
}

function render(detail) {
  const meta = detail.meta;
  const summary = detail.summary || "";
  const text = detail.transcript || "";
  const summaryContent = summary
    ? `<div class="md">${markdown(summary)}</div>`
    : `<p class="muted">${meta.status === "done" ? "회의록 없음" : "정리가 끝나면 회의록"}</p>`;
  const playable = detail.has_audio && meta.status !== "recording";
  const transcriptContent = text
    ? `<div class="tr">${transcript(text, { playable })}</div>`
    : '<p class="muted">받아쓴 글 없음</p>';
  const finished = meta.status === "done" || meta.status === "error";

  const summaryTools = [];
  if (summary) summaryTools.push(tool("copy", `${PANE_NAME.summary} 복사`));
  // Without its recordings a meeting cannot be processed again.
  if (finished && detail.has_audio) summaryTools.push(tool("redo", "다시 정리"));
  const common = [tool("folder", "폴더 열기"), tool("delete", "삭제")];
  summaryTools.push(...common);
  const transcriptTools = [];
  if (text) transcriptTools.push(tool("copy", `${PANE_NAME.transcript} 복사`));
  transcriptTools.push(...common);
  const gone = finished && !detail.has_audio ? '<p class="player gone muted">녹음 파일 삭제됨</p>' : "";

  const tabs = ["summary", "transcript"]
    .map((name) => `<button type="button" class="tab${page.tab === name ? " on" : ""}" data-tab="${name}">${PANE_NAME[name]}</button>`)
    .join("");
  return (
    `<nav class="tabs">${tabs}</nav>` +
    stateBox(meta) +
    `<div class="panes">${pane("summary", summaryContent, summaryTools)}${pane("transcript", transcriptContent, transcriptTools)}</div>` +
    gone
  );
}

export async function show(id) {
  let detail;
  try {
    detail = await invoke("read_meeting", { id });
  } catch {
    return;
  }
  if (page.selected !== id) return;
  const pane = $("detail");
  const same = pane.dataset.id === id;
  const offsets = same ? [...pane.querySelectorAll(".body")].map((body) => body.scrollTop) : [];
  pane.innerHTML = render(detail);
  attachPlayer(detail);
  if (same) pane.querySelectorAll(".body").forEach((body, i) => (body.scrollTop = offsets[i] ?? 0));
  pane.dataset.id = id;
  page.copies = { summary: detail.summary || "", transcript: detail.transcript || "" };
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
  document.body.append(area);
  area.select();
  document.execCommand("copy");
  area.remove();
}

function copied(button) {
  button.innerHTML = ICON.check;
  button.classList.add("ok");
  setTimeout(() => {
    button.innerHTML = ICON.copy;
    button.classList.remove("ok");
  }, COPIED_MS);
}

function switchTab(name) {
  page.tab = name;
  for (const el of $("detail").querySelectorAll("[data-tab], [data-pane]"))
    el.classList.toggle("on", (el.dataset.tab ?? el.dataset.pane) === name);
}

// One listener for every click inside the reading pane.
export function onReaderClick() {
  $("detail").addEventListener("click", (event) => {
    const tab = event.target.closest("[data-tab]");
    if (tab) return switchTab(tab.dataset.tab);
    const button = event.target.closest("[data-act]");
    if (!button || page.selected === null) return;
    const id = page.selected;
    switch (button.dataset.act) {
      case "copy": {
        const which = button.closest("[data-pane]").dataset.pane;
        copyText(page.copies[which]).then(() => copied(button), () => {});
        break;
      }
      case "redo":
        invoke("reprocess", { id }).catch(() => {});
        break;
      case "folder":
        invoke("reveal", { id }).catch(() => {});
        break;
    }
  });
}
