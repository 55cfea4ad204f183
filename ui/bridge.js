// The page's only way to the core: named commands with one answer each,
// named events, and the application's version. The same on every platform:
// the shell gives the page window.webkit.messageHandlers with replies.

const handlers = () => window.webkit.messageHandlers;

// Calls a command of the core. Resolves with its JSON result; rejects with an
// Error whose message is the core's text, unchanged. The shell answers with
// the result's JSON text, which keeps the members of records in their order.
export async function invoke(command, args = {}) {
  return JSON.parse(await handlers().invoke.postMessage({ command, args }));
}

const listeners = new Map();

// Calls `handler(payload)` for every event `name`. Returns a function that
// stops listening.
export function listen(name, handler) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(handler);
  return () => listeners.get(name)?.delete(handler);
}

// The application's version text, e.g. "0.1.8".
export function version() {
  return handlers().version.postMessage(null);
}

// One failing listener must not keep the event from the others.
function dispatch(name, payload) {
  for (const handler of [...(listeners.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

// The shell delivers every event by calling window.__corvalen_event; events
// that came before this module ran wait in window.__corvalen_held. Each of
// the page's module scripts adds its listeners as it runs, so events wait
// until all of them have run (DOMContentLoaded) and are then handed on in
// the order they came.
const held = window.__corvalen_held ?? [];
delete window.__corvalen_held;
let holding = document.readyState !== "complete";
Object.defineProperty(window, "__corvalen_event", {
  value(name, payload) {
    if (holding) held.push([name, payload]);
    else dispatch(name, payload);
  },
});
function handOnHeld() {
  holding = false;
  for (const [name, payload] of held.splice(0)) dispatch(name, payload);
}
if (holding) document.addEventListener("DOMContentLoaded", handOnHeld, { once: true });
else handOnHeld();
