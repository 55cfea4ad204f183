// Hands every event the shell delivers back to the test as the command
// "seen". It starts listening only a while after the load, so events the
// shell delivers at the end of the load must wait in the page for it.
const seen = (name, payload) =>
  window.webkit.messageHandlers.invoke.postMessage({ command: "seen", args: { name, payload } });

setTimeout(() => {
  window.__corvalen_event = seen;
  for (const [name, payload] of window.__corvalen_held ?? []) seen(name, payload);
  delete window.__corvalen_held;
}, 500);
