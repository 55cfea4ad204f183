// The search field above the meeting list. Typing asks the core, after a
// short pause, for the meetings holding every word; the list then shows
// those hits with a snippet each (meetings.js). Opening a hit marks every
// match in the reading pane and scrolls to the first. Escape or clearing
// the field brings the whole list back; Ctrl+F comes to the field.

import { markIn, queryWords } from "./marks.js";
import { page, $ } from "./state.js";

const PAUSE_MS = 200;
let opened = false; // a hit was clicked: its marks come into view

// Wires the field; `reload` redraws the list for `page.query`.
export function onSearch(reload) {
  const field = $("find");
  let timer = 0;
  const apply = (value) => {
    clearTimeout(timer);
    const query = value.trim();
    if (query === page.query) return;
    page.query = query;
    reload();
  };
  field.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(() => apply(field.value), field.value.trim() ? PAUSE_MS : 0);
  });
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || event.isComposing) return;
    event.preventDefault();
    field.value = "";
    apply("");
  });
  document.addEventListener("keydown", (event) => {
    // The key's code, not its character: with Hangul input "f" types "ㄹ".
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.code !== "KeyF") return;
    event.preventDefault();
    field.focus();
    field.select();
  });
}

// Tells assistive technology how many meetings the search found.
export function announceHits(count) {
  $("find-count").textContent = count === 0 ? "찾은 회의 없음" : `회의 ${count}개 찾음`;
}

// Called when the user opens a hit (also the meeting already shown).
export function hitOpened() {
  opened = true;
}

// Marks the search's words in the reading pane's minutes and transcript;
// `scroll`, or a hit just opened, brings each pane's first mark into view.
export function markMatches(pane, scroll) {
  scroll ||= opened;
  opened = false;
  if (!page.query) return;
  const words = queryWords(page.query);
  for (const body of pane.querySelectorAll(".md, .tr")) {
    const [first] = markIn(body, words, ".ts, .me, .you");
    if (scroll && first) first.scrollIntoView({ block: "center" });
  }
}
