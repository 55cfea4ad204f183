// The transcript renderer: the core's lines ({time, speaker, text}; speaker
// "mic" or "system", or "" for a line the core did not recognise) get a muted
// time and a coloured speaker label; any other line is shown escaped as it
// stands. The result is shown with white space preserved, so lines are
// joined with LF.

import { esc } from "./format.js";

const SPEAKER = { mic: { label: "나", class: "me" }, system: { label: "상대", class: "you" } };

export function transcript(lines) {
  return lines
    .map(({ time, speaker, text }) => {
      const who = SPEAKER[speaker];
      if (!who) return esc(text);
      return `<span class="ts">${esc(time)}</span>  <span class="${who.class}">${who.label}</span>  ${esc(text)}`;
    })
    .join("\n");
}
