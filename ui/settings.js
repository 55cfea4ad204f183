// The settings sheet (#settings): the user's glossary, the account line and
// sign-out. The sheet always shows what the core has saved.

import { invoke } from "./bridge.js";
import { COMMAND } from "./names.js";
import { signedOut } from "./login.js";
import { page, $ } from "./state.js";

const sheet = $("settings");
const text = $("glossary");

function problem(error) {
  const line = $("settings-msg");
  line.textContent = error ? (error instanceof Error ? error.message : String(error)) : "";
  line.hidden = !error;
}

async function open() {
  let glossary;
  try {
    glossary = await invoke(COMMAND.getGlossary);
  } catch (error) {
    glossary = "";
  }
  text.value = glossary;
  $("account").textContent = page.account;
  problem(null);
  sheet.hidden = false;
  text.focus();
}

function close() {
  sheet.hidden = true;
}

// A failed save keeps the sheet open with the typed text and says why.
async function save(event) {
  event.preventDefault();
  try {
    await invoke(COMMAND.setGlossary, { glossary: text.value });
    close();
  } catch (error) {
    problem(error);
  }
}

async function signOut() {
  try {
    await invoke(COMMAND.logout);
  } catch (error) {
    problem(error);
    return;
  }
  close();
  signedOut();
}

$("open-settings").addEventListener("click", open);
$("settings-close").addEventListener("click", close);
$("settings-form").addEventListener("submit", save);
$("logout").addEventListener("click", signOut);
