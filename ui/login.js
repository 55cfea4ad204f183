// The sign-in overlay (#setup). Until the overlay is built this module only
// keeps the page's start order: the sign-in check comes first.

import { page, $ } from "./state.js";

// Asks who is signed in and shows the overlay when nobody is.
export async function ensureLogin() {}

// The core reported that the sign-in no longer holds.
export function signedOut() {
  page.account = "";
  $("setup").hidden = false;
}
