// The meeting list in the left column: every meeting, or while the search
// field holds words, the meetings the core found, each with its snippet.
// Which meeting is selected is the reading pane's to decide (`select` in
// reader.js); the list only draws the mark and reports picks.

import { invoke } from "./bridge.js";
import { COMMAND } from "./names.js";
import { esc, when, minutes, STATUS } from "./format.js";
import { announceHits, hitOpened } from "./search.js";
import { page, $ } from "./state.js";

function badge(status) {
  if (status === "done") return "";
  return `<span class="st ${esc(status)}">${STATUS[status] ?? ""}</span>`;
}

function item(meta, hit) {
  const title = meta.title ? esc(meta.title) : "제목 없는 회의";
  const on = meta.id === page.selected;
  const field = hit ? ` data-field="${esc(hit.field)}"` : "";
  const snippet = hit
    ? `<span class="hit">${esc(hit.snippet.before)}<mark>${esc(hit.snippet.match)}</mark>${esc(hit.snippet.after)}</span>`
    : "";
  return (
    `<button type="button" class="item${on ? " sel" : ""}" data-id="${esc(meta.id)}"${on ? ' aria-current="true"' : ""}${field}>` +
    `<span class="t">${title}</span>` +
    `<span class="s">${when(meta.started)} · ${minutes(meta.seconds)} ${badge(meta.status)}</span>` +
    snippet +
    `</button>`
  );
}

// Shows the hits for `page.query` and redraws the selected meeting with the
// new marks; an answer for an older query is dropped.
async function showHits(select) {
  const query = page.query;
  let hits;
  try {
    hits = await invoke(COMMAND.searchMeetings, { query });
  } catch {
    return;
  }
  if (query !== page.query) return;
  const list = $("list");
  list.innerHTML = hits.length ? hits.map((hit) => item(hit.meta, hit)).join("") : '<p class="muted">찾은 회의 없음</p>';
  announceHits(hits.length);
  if (page.selected !== null) await select(page.selected);
}

// Reloads the list and selects `wanted` (by default the meeting selected when
// the list arrives, so a reload issued earlier cannot take back a selection
// made meanwhile), or the first one when that is not listed; `select` redraws
// the reading pane. While the search field holds words, the list shows the
// search's hits.
export async function refresh(select, wanted) {
  if (page.query) return showHits(select);
  $("find-count").textContent = "";
  let meetings;
  try {
    meetings = await invoke(COMMAND.listMeetings);
  } catch {
    return;
  }
  if (page.query) return; // a search began meanwhile
  const list = $("list");
  if (meetings.length === 0) {
    list.innerHTML = '<p class="muted">회의 없음</p>';
    return;
  }
  const focusedId = list.contains(document.activeElement) ? document.activeElement.dataset.id : null;
  list.innerHTML = meetings.map((meta) => item(meta)).join("");
  // The redrawn list keeps the keyboard focus on the same meeting.
  if (focusedId) list.querySelector(`.item[data-id="${CSS.escape(focusedId)}"]`)?.focus();
  const target = wanted ?? page.selected;
  const listed = meetings.some((meta) => meta.id === target);
  await select(listed ? target : meetings[0].id);
}

// A click on an item selects it and shows its minutes first, or for a hit
// found in the transcript, the transcript.
export function onPick(select) {
  $("list").addEventListener("click", (event) => {
    const button = event.target.closest(".item");
    if (!button) return;
    if (button.dataset.field) hitOpened();
    select(button.dataset.id, { tab: button.dataset.field === "transcript" ? "transcript" : "summary" });
  });
}
