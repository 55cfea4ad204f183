// The transcript renderer: "[00:12] 나: 안녕하세요" lines get a muted time
// and a coloured speaker; any other line is shown escaped as it stands. The
// result is shown with white space preserved, so lines are joined with LF.
// With `playable`, each such line is wrapped in a `said` span carrying its
// second on the meeting's clock, and its time is a button that plays the
// meeting's audio from there.

import { esc } from "./format.js";

const LINE = /^\[([\d:]+)\]\s*(나|상대):\s*(.*)$/;
const SPEAKER_CLASS = { 나: "me", 상대: "you" };

// "01:02:03" or "02:03" as seconds.
export function seconds(time) {
  return String(time)
    .split(":")
    .reduce((total, part) => total * 60 + Number(part || 0), 0);
}

export function transcript(source, { playable = false } = {}) {
  return String(source)
    .split("\n")
    .map((line) => {
      const match = LINE.exec(line);
      if (!match) return esc(line);
      const [, time, speaker, text] = match;
      const rest = `  <span class="${SPEAKER_CLASS[speaker]}">${speaker}</span>  ${esc(text)}`;
      if (!playable) return `<span class="ts">${time}</span>${rest}`;
      const at = seconds(time);
      return (
        `<span class="said" data-line="${at}">` +
        `<button type="button" class="ts" data-at="${at}" aria-label="${time}부터 듣기" title="${time}부터 듣기">${time}</button>` +
        `${rest}</span>`
      );
    })
    .join("\n");
}
