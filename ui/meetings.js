// The meeting list in the left column. Which meeting is selected is the
// reading pane's to decide (`select` in reader.js); the list only draws the
// mark and reports picks.

import { invoke } from "./bridge.js";
import { esc, when, minutes, STATUS } from "./format.js";
import { page, $ } from "./state.js";

function badge(status) {
  if (status === "done") return "";
  return `<span class="st ${esc(status)}">${STATUS[status] ?? ""}</span>`;
}

function item(meta) {
  const title = meta.title ? esc(meta.title) : "제목 없는 회의";
  const on = meta.id === page.selected;
  return (
    `<button type="button" class="item${on ? " sel" : ""}" data-id="${esc(meta.id)}"${on ? ' aria-current="true"' : ""}>` +
    `<span class="t">${title}</span>` +
    `<span class="s">${when(meta.started)} · ${minutes(meta.seconds)} ${badge(meta.status)}</span>` +
    `</button>`
  );
}

// Reloads the list and selects `wanted` (by default the selected meeting), or
// the first one when that is not listed; `select` redraws the reading pane.
export async function refresh(select, wanted = page.selected) {
  let meetings;
  try {
    meetings = await invoke("list_meetings");
  } catch {
    return;
  }
  const list = $("list");
  if (meetings.length === 0) {
    list.innerHTML = '<p class="muted">회의 없음</p>';
    return;
  }
  const focusedId = list.contains(document.activeElement) ? document.activeElement.dataset.id : null;
  list.innerHTML = meetings.map(item).join("");
  // The redrawn list keeps the keyboard focus on the same meeting.
  if (focusedId) list.querySelector(`.item[data-id="${CSS.escape(focusedId)}"]`)?.focus();
  const listed = meetings.some((meta) => meta.id === wanted);
  await select(listed ? wanted : meetings[0].id);
}

// A click on an item selects it and shows its minutes first.
export function onPick(select) {
  $("list").addEventListener("click", (event) => {
    const button = event.target.closest(".item");
    if (button) select(button.dataset.id, { tab: "summary" });
  });
}
