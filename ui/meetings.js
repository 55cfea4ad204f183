// The meeting list in the left column: every meeting, or while the search
// field holds words, the meetings the core found, each with its snippet.

import { invoke } from "./bridge.js";
import { esc, when, minutes, STATUS } from "./format.js";
import { announce, hitOpened } from "./search.js";
import { page, $ } from "./state.js";

function badge(status) {
  if (status === "done") return "";
  return `<span class="st ${esc(status)}">${STATUS[status] ?? ""}</span>`;
}

function item(meta, hit) {
  const title = meta.title ? esc(meta.title) : "제목 없는 회의";
  const sel = meta.id === page.selected ? " sel" : "";
  const field = hit ? ` data-field="${esc(hit.field)}"` : "";
  const snippet = hit
    ? `<span class="hit">${esc(hit.snippet.before)}<mark>${esc(hit.snippet.match)}</mark>${esc(hit.snippet.after)}</span>`
    : "";
  return (
    `<button type="button" class="item${sel}" data-id="${esc(meta.id)}"${field}>` +
    `<span class="t">${title}</span>` +
    `<span class="s">${when(meta.started)} · ${minutes(meta.seconds)} ${badge(meta.status)}</span>` +
    snippet +
    `</button>`
  );
}

// Shows the hits for `page.query` and redraws the selected meeting with the
// new marks; an answer for an older query is dropped.
async function showHits(show) {
  const query = page.query;
  let hits;
  try {
    hits = await invoke("search_meetings", { query });
  } catch {
    return;
  }
  if (query !== page.query) return;
  const list = $("list");
  list.innerHTML = hits.length ? hits.map((hit) => item(hit.meta, hit)).join("") : '<p class="muted">찾은 회의 없음</p>';
  announce(hits.length);
  if (page.selected !== null) await show(page.selected);
}

// Reloads the list; selects the first meeting when none is selected and
// redraws the selected one through `show`.
export async function refresh(show) {
  if (page.query) return showHits(show);
  $("find-count").textContent = "";
  let meetings;
  try {
    meetings = await invoke("list_meetings");
  } catch {
    return;
  }
  if (page.query) return;  // a search began meanwhile
  const list = $("list");
  if (meetings.length === 0) {
    list.innerHTML = '<p class="muted">회의 없음</p>';
    return;
  }
  list.innerHTML = meetings.map((meta) => item(meta)).join("");
  if (page.selected === null) {
    page.selected = meetings[0].id;
    list.firstElementChild.classList.add("sel");
  }
  await show(page.selected);
}

// A click on an item selects it and shows its minutes first, or for a hit
// found in the transcript, the transcript.
export function onPick(show) {
  $("list").addEventListener("click", (event) => {
    const button = event.target.closest(".item");
    if (!button) return;
    page.selected = button.dataset.id;
    page.tab = button.dataset.field === "transcript" ? "transcript" : "summary";
    if (button.dataset.field) hitOpened();
    for (const other of $("list").querySelectorAll(".item.sel")) other.classList.remove("sel");
    button.classList.add("sel");
    show(page.selected);
  });
}
