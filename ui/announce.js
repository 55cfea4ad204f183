// What the page tells a screen reader, and short confirmations everyone sees.
//
// `announce(text)` speaks through the page's one polite live region;
// `{assertive: true}` uses the assertive one, for errors. `flash(text)` also
// shows the text for a few seconds in a toast at the bottom of the window,
// which floats above the layout and so moves nothing.

const FLASH_MS = 5000;
let flashTimer = 0;

const SPEAK_DELAY_MS = 50;

// Clears the region and writes `text` a moment later, so that the same text
// twice in a row is spoken twice.
export function announce(text, { assertive = false } = {}) {
  const region = document.getElementById(assertive ? "live-assertive" : "live-polite");
  region.textContent = "";
  setTimeout(() => (region.textContent = text), SPEAK_DELAY_MS);
}

export function flash(text, { assertive = false } = {}) {
  const toast = document.getElementById("toast");
  toast.textContent = text;
  toast.hidden = false;
  clearTimeout(flashTimer);
  flashTimer = setTimeout(() => (toast.hidden = true), FLASH_MS);
  announce(text, { assertive });
}
