// The transcript renderer: the core's lines ({time, speaker, text}; speaker
// "mic" or "system", or "" for a line the core did not recognise) get a muted
// time and a coloured speaker label; any other line is shown escaped as it
// stands. The result is shown with white space preserved, so lines are
// joined with LF. With `playable`, each recognised line is wrapped in a
// `said` span carrying its second on the meeting's clock, and its time is a
// button that plays the meeting's audio from there.

import { esc } from "./format.js";

const SPEAKER = { mic: { label: "나", class: "me" }, system: { label: "상대", class: "you" } };

// "01:02:03" or "02:03" as seconds.
export function seconds(time) {
  return String(time)
    .split(":")
    .reduce((total, part) => total * 60 + Number(part || 0), 0);
}

export function transcript(lines, { playable = false } = {}) {
  return lines
    .map(({ time, speaker, text }) => {
      const who = SPEAKER[speaker];
      if (!who) return esc(text);
      const rest = `  <span class="${who.class}">${who.label}</span>  ${esc(text)}`;
      if (!playable) return `<span class="ts">${esc(time)}</span>${rest}`;
      const at = seconds(time);
      // The name starts with the visible time as a word of its own.
      const label = `${esc(time)} 시점부터 듣기`;
      return (
        `<span class="said" data-line="${at}">` +
        `<button type="button" class="ts" data-at="${at}" aria-label="${label}" title="${label}">${esc(time)}</button>` +
        `${rest}</span>`
      );
    })
    .join("\n");
}
