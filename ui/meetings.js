// The meeting list in the left column.

import { invoke } from "./bridge.js";
import { COMMAND } from "./names.js";
import { esc, when, minutes, STATUS } from "./format.js";
import { page, $ } from "./state.js";

function badge(status) {
  if (status === "done") return "";
  return `<span class="st ${esc(status)}">${STATUS[status] ?? ""}</span>`;
}

function item(meta) {
  const title = meta.title ? esc(meta.title) : "제목 없는 회의";
  const sel = meta.id === page.selected ? " sel" : "";
  return (
    `<button type="button" class="item${sel}" data-id="${esc(meta.id)}">` +
    `<span class="t">${title}</span>` +
    `<span class="s">${when(meta.started)} · ${minutes(meta.seconds)} ${badge(meta.status)}</span>` +
    `</button>`
  );
}

// Reloads the list; selects the first meeting when none is selected and
// redraws the selected one through `show`.
export async function refresh(show) {
  let meetings;
  try {
    meetings = await invoke(COMMAND.listMeetings);
  } catch {
    return;
  }
  const list = $("list");
  if (meetings.length === 0) {
    list.innerHTML = '<p class="muted">회의 없음</p>';
    return;
  }
  list.innerHTML = meetings.map(item).join("");
  if (page.selected === null) {
    page.selected = meetings[0].id;
    list.firstElementChild.classList.add("sel");
  }
  await show(page.selected);
}

// A click on an item selects it and shows its minutes first.
export function onPick(show) {
  $("list").addEventListener("click", (event) => {
    const button = event.target.closest(".item");
    if (!button) return;
    page.selected = button.dataset.id;
    page.tab = "summary";
    for (const other of $("list").querySelectorAll(".item.sel")) other.classList.remove("sel");
    button.classList.add("sel");
    show(page.selected);
  });
}
