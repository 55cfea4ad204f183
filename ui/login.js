// The sign-in overlay (#setup): a modal dialog shown while nobody is signed
// in; its button runs the browser sign-in in the core.

import { announce } from "./announce.js";
import { invoke, listen } from "./bridge.js";
import { closeDialog, openDialog } from "./dialog.js";
import { COMMAND, EVENT } from "./names.js";
import { WORKSPACE_DOMAIN } from "./domain.js";
import { page, $ } from "./state.js";

const LABEL = "구글 계정으로 로그인";
const WAITING = "브라우저에서 로그인 중";
// A build with the placeholder settings has no sign-in page to send anyone to.
const NOT_CONFIGURED = "로그인 설정이 없는 빌드. 서버 주소와 클라이언트 ID를 넣어 빌드하거나 ./dev demo로 실행.";
// No browser could be opened: the sign-in still finishes when the user opens
// the address by hand.
const OPEN_BY_HAND = "브라우저를 열 수 없음. 이 주소를 브라우저에서 열면 로그인이 끝남:";
let waiting = false;

function showOverlay() {
  openDialog($("setup"), { focus: $("login") });
}

// Signed in: the overlay goes and focus moves to the meeting's name, the
// first thing to do next.
function hideOverlay() {
  closeDialog($("setup"), { returnTo: $("title") });
}

// Asks who is signed in and shows the overlay when nobody is; in a build that
// cannot sign in, the card says so instead of offering the button.
let unconfigured = false; // this build has no sign-in settings

export async function ensureLogin() {
  page.account = await invoke(COMMAND.getAccount);
  if (page.account === "") showOverlay();
  else hideOverlay();
  const setup = await invoke(COMMAND.signinSetup);
  if (!setup.configured) {
    // Marked rather than disabled, so the card's focus stays on it and a
    // screen reader reads why it does nothing.
    unconfigured = true;
    $("login").setAttribute("aria-disabled", "true");
    $("login-msg").textContent = NOT_CONFIGURED;
  }
}

// The sign-in no longer holds (sign-out, or the core reported it void).
export function signedOut() {
  page.account = "";
  showOverlay();
}

// Waits for the user in the browser, up to the core's five minutes. The
// button stays focusable while it waits (a disabled button would drop focus
// to the page); a second press does nothing.
async function signIn() {
  if (waiting || unconfigured) return;
  waiting = true;
  const button = $("login");
  $("login-msg").textContent = "";
  button.setAttribute("aria-disabled", "true");
  $("login-label").textContent = WAITING;
  announce(WAITING);
  try {
    page.account = await invoke(COMMAND.login);
    hideOverlay();
    announce(`${page.account} 로그인됨`);
  } catch (error) {
    $("login-msg").textContent = error instanceof Error ? error.message : String(error);
    announce($("login-msg").textContent, { assertive: true });
  } finally {
    waiting = false;
    button.removeAttribute("aria-disabled");
    $("login-label").textContent = LABEL;
  }
}

// The core waits on for the address it could not open; the card shows it,
// selectable as one piece for copying.
function showAddress(address) {
  const link = document.createElement("span");
  link.id = "login-address";
  link.className = "vq-address";
  link.textContent = address;
  $("login-msg").replaceChildren(document.createTextNode(OPEN_BY_HAND), document.createElement("br"), link);
  announce(OPEN_BY_HAND, { assertive: true });
}

listen(EVENT.signinAddress, showAddress);
$("login-help").textContent = `${WORKSPACE_DOMAIN} 계정만`;
$("login").addEventListener("click", signIn);
