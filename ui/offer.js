// The call banner: the core's offer to record a call that has started, or to
// stop once it has ended. The core says when it holds (event "offer", and
// `get_offer` at load); the page never decides it. Accepting presses the
// record button (a start with an empty title), so the recording bar, the list
// and the reading pane follow as for a click; "닫기" dismisses the offer.

import { announce } from "./announce.js";
import { invoke, listen } from "./bridge.js";
import { COMMAND, EVENT } from "./names.js";

const banner = document.getElementById("offer");
const title = document.getElementById("offer-title");
const body = document.getElementById("offer-body");
const go = document.getElementById("offer-go");
let kind = "none";

function show(offer) {
  const changed = offer.kind !== kind;
  kind = offer.kind;
  banner.hidden = kind === "none";
  if (banner.hidden) return;
  title.textContent = offer.title;
  body.textContent = offer.body;
  go.textContent = offer.action;
  if (changed) announce(`${offer.title} ${offer.body}`.trim());
}

listen(EVENT.offer, show);
invoke(COMMAND.getOffer).then(show, () => {});

go.addEventListener("click", () => {
  const record = document.getElementById("rec");
  if (kind === "start") document.getElementById("title").value = "";
  banner.hidden = true;
  record.click();
  record.focus();
});

document.getElementById("offer-no").addEventListener("click", async () => {
  banner.hidden = true;
  kind = "none";
  try {
    await invoke(COMMAND.dismissOffer);
  } catch {
    // The next "offer" event says what holds.
  }
  document.getElementById("rec").focus();
});
