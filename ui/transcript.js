// The transcript renderer: "[00:12] 나: 안녕하세요" lines get a muted time
// and a coloured speaker; any other line is shown escaped as it stands. The
// result is shown with white space preserved, so lines are joined with LF.

import { esc } from "./format.js";

const LINE = /^\[([\d:]+)\]\s*(나|상대):\s*(.*)$/;
const SPEAKER_CLASS = { 나: "me", 상대: "you" };

export function transcript(source) {
  return String(source)
    .split("\n")
    .map((line) => {
      const match = LINE.exec(line);
      if (!match) return esc(line);
      const [, time, speaker, text] = match;
      return `<span class="ts">${time}</span>  <span class="${SPEAKER_CLASS[speaker]}">${speaker}</span>  ${esc(text)}`;
    })
    .join("\n");
}
