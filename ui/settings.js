// The settings sheet (#settings), a modal dialog: the user's glossary, the
// switches "회의 알림" and "로그인할 때 켜기" (each saved as soon as it is
// flipped), the account line and sign-out. The sheet always shows what the
// core has saved. Escape or "닫기" closes it and focus goes back to the gear.

import { flash, announce } from "./announce.js";
import { invoke } from "./bridge.js";
import { closeDialog, openDialog } from "./dialog.js";
import { COMMAND } from "./names.js";
import { signedOut } from "./login.js";
import { page, $ } from "./state.js";

const sheet = $("settings");
// Each switch of the sheet: its checkbox and the commands that read and save it.
const SWITCHES = [
  { box: "call-alerts", get: COMMAND.getCallAlerts, set: COMMAND.setCallAlerts },
  { box: "start-at-login", get: COMMAND.getStartAtLogin, set: COMMAND.setStartAtLogin },
];
const text = $("glossary");

function problem(error) {
  const line = $("settings-msg");
  line.textContent = error ? (error instanceof Error ? error.message : String(error)) : "";
  line.hidden = !error;
  if (error) announce(line.textContent, { assertive: true });
}

async function open() {
  let glossary;
  try {
    glossary = await invoke(COMMAND.getGlossary);
  } catch (error) {
    glossary = "";
  }
  text.value = glossary;
  for (const { box, get } of SWITCHES) {
    try {
      $(box).checked = await invoke(get);
    } catch {
      // The switch keeps what it showed.
    }
  }
  $("account").textContent = page.account;
  problem(null);
  openDialog(sheet, { focus: text, onEscape: close, returnTo: $("open-settings") });
}

function close() {
  closeDialog(sheet);
}

// A failed save keeps the sheet open with the typed text and says why.
async function save(event) {
  event.preventDefault();
  try {
    await invoke(COMMAND.setGlossary, { glossary: text.value });
    close();
    flash("용어집 저장함");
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
  closeDialog(sheet, { returnTo: null });
  signedOut();
  announce("로그아웃함");
}

// A failed save puts the switch back and says why.
async function flip(box, set) {
  try {
    await invoke(set, { enabled: box.checked });
    problem(null);
  } catch (error) {
    box.checked = !box.checked;
    problem(error);
  }
}

$("open-settings").addEventListener("click", open);
for (const { box, set } of SWITCHES) $(box).addEventListener("change", () => flip($(box), set));
$("settings-close").addEventListener("click", close);
$("settings-form").addEventListener("submit", save);
$("logout").addEventListener("click", signOut);
