// Hands every event the shell delivers back to the test as the command "seen".
window.__corvalen_event = (name, payload) =>
  window.webkit.messageHandlers.invoke.postMessage({ command: "seen", args: { name, payload } });
