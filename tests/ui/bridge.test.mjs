// Event delivery on the page's side (ui/bridge.js), with a stand-in window
// and document: the shell can deliver events before the page's module
// scripts have all run and added their listeners.

import assert from "node:assert/strict";
import { test } from "node:test";

test("events wait until the page's scripts have run, then reach the listeners in the order they came", async () => {
  // One the shell delivered before the bridge ran, into the page's hold.
  globalThis.window = { __corvalen_held: [["meeting", { id: "a" }]] };
  globalThis.document = Object.assign(new EventTarget(), { readyState: "interactive" });
  const { listen } = await import("../../ui/bridge.js");
  assert.equal(window.__corvalen_held, undefined);

  // One after the bridge ran, before a later module script listens.
  window.__corvalen_event("meeting", { id: "b" });
  const heard = [];
  listen("meeting", (meta) => heard.push(meta.id));
  assert.deepEqual(heard, []);

  document.dispatchEvent(new Event("DOMContentLoaded"));
  assert.deepEqual(heard, ["a", "b"]);
  window.__corvalen_event("meeting", { id: "c" });
  window.__corvalen_event("progress", { done: 1 });
  assert.deepEqual(heard, ["a", "b", "c"]);
});
