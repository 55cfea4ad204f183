// The sign-in overlay (#setup): shown while nobody is signed in; its button
// runs the browser sign-in in the core.

import { invoke } from "./bridge.js";
import { WORKSPACE_DOMAIN } from "./domain.js";
import { page, $ } from "./state.js";

const LABEL = "구글 계정으로 로그인";
const WAITING = "브라우저에서 로그인 중";

// Asks who is signed in and shows the overlay when nobody is.
export async function ensureLogin() {
  page.account = await invoke("get_account");
  $("setup").hidden = page.account !== "";
}

// The sign-in no longer holds (sign-out, or the core reported it void).
export function signedOut() {
  page.account = "";
  $("setup").hidden = false;
}

// Waits for the user in the browser, up to the core's five minutes.
async function signIn() {
  const button = $("login");
  $("login-msg").textContent = "";
  button.disabled = true;
  $("login-label").textContent = WAITING;
  try {
    page.account = await invoke("login");
    $("setup").hidden = true;
  } catch (error) {
    $("login-msg").textContent = error instanceof Error ? error.message : String(error);
  } finally {
    button.disabled = false;
    $("login-label").textContent = LABEL;
  }
}

$("login-help").textContent = `${WORKSPACE_DOMAIN} 계정만`;
$("login").addEventListener("click", signIn);
