// Asks the shell to end this page's process, then keeps the page from
// finishing its load until that happens.
window.webkit.messageHandlers.invoke.postMessage({command: "end-my-process", args: {}});
for (;;) {
  // The page's load cannot end while this script runs.
}
