// Modal dialogs: an element with role="dialog" and aria-modal="true" that is
// shown over the page. While one is open the rest of the page is inert (no
// focus, no clicks, hidden from screen readers), focus moves into it and Tab
// cycles inside it; closing gives focus back to where it was, or to
// `returnTo`. The live regions stay outside the inert part, so announcements
// still reach the user.

const open = []; // open dialogs, the newest last: [{element, returnTo, onEscape}]
const LIVE = new Set(["live-polite", "live-assertive", "toast"]);

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

function focusables(element) {
  return [...element.querySelectorAll(FOCUSABLE)].filter((el) => el.offsetParent !== null || el === document.activeElement);
}

// Makes everything but the newest open dialog inert.
function applyInert() {
  const top = open.at(-1)?.element;
  for (const child of document.body.children) {
    if (LIVE.has(child.id) || child.tagName === "SCRIPT") continue;
    child.inert = top !== undefined && child !== top;
  }
}

// Shows `element` as a modal dialog. `focus` is the element to focus first
// (default: its first control); `onEscape` runs on Escape (default: nothing,
// for a dialog that must be answered); `returnTo` receives focus on close
// (default: the element focused before).
export function openDialog(element, { focus, onEscape, returnTo } = {}) {
  const known = open.find((entry) => entry.element === element);
  if (!known) open.push({ element, returnTo: returnTo ?? document.activeElement, onEscape });
  element.hidden = false;
  applyInert();
  (focus ?? focusables(element)[0] ?? element).focus();
}

// Hides `element` and gives focus back. `returnTo` overrides where focus goes.
export function closeDialog(element, { returnTo } = {}) {
  const index = open.findIndex((entry) => entry.element === element);
  element.hidden = true;
  if (index < 0) return;
  const [entry] = open.splice(index, 1);
  applyInert();
  const target = returnTo ?? entry.returnTo;
  if (target?.isConnected && !target.closest("[inert]")) target.focus();
}

export function isOpen(element) {
  return open.some((entry) => entry.element === element);
}

document.addEventListener("keydown", (event) => {
  const top = open.at(-1);
  if (!top) return;
  if (event.key === "Escape" && top.onEscape) {
    event.preventDefault();
    top.onEscape();
  } else if (event.key === "Tab") {
    const items = focusables(top.element);
    if (items.length === 0) return event.preventDefault();
    const first = items[0];
    const last = items.at(-1);
    const inside = top.element.contains(document.activeElement);
    if (event.shiftKey && (document.activeElement === first || !inside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
      event.preventDefault();
      first.focus();
    }
  }
});

// Asks a yes/no question in a small modal dialog; resolves true for `yes`,
// false for `no` or Escape. Focus starts on `no`, the harmless answer.
export function ask(question, { yes, no }) {
  const box = document.createElement("div");
  box.className = "sheet";
  box.setAttribute("role", "alertdialog");
  box.setAttribute("aria-modal", "true");
  box.setAttribute("aria-labelledby", "ask-question");
  box.hidden = true;
  box.innerHTML =
    '<div class="card"><p id="ask-question" class="question"></p><div class="row">' +
    '<button type="button" class="ghost" data-answer="no"></button>' +
    '<button type="button" class="primary" data-answer="yes"></button></div></div>';
  box.querySelector(".question").textContent = question;
  box.querySelector('[data-answer="yes"]').textContent = yes;
  box.querySelector('[data-answer="no"]').textContent = no;
  document.body.append(box);
  return new Promise((resolve) => {
    const answer = (value) => {
      closeDialog(box);
      box.remove();
      resolve(value);
    };
    box.addEventListener("click", (event) => {
      const button = event.target.closest("[data-answer]");
      if (button) answer(button.dataset.answer === "yes");
    });
    openDialog(box, { focus: box.querySelector('[data-answer="no"]'), onEscape: () => answer(false) });
  });
}
