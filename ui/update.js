// The update banner: shown when the core announces a newer version (the
// "update" event), or at load when the core holds one announced before (a
// page loaded late or reloaded); its button installs it. A successful installation restarts the application, so
// the button never shows a success; a refusal shows the core's text on it.
// When the core finds nothing to install any more, the call resolves and the
// button keeps reading "설치 중".

import { invoke, listen } from "./bridge.js";

const banner = document.getElementById("update");
const versionText = document.getElementById("update-v");
const button = document.getElementById("update-go");
let installing = false;

function show(version) {
  versionText.textContent = version;
  banner.hidden = false;
}

listen("update", show);
invoke("pending_update").then((version) => {
  if (version) show(version);
}, () => {});

button.addEventListener("click", async () => {
  if (installing) return;
  installing = true;
  button.textContent = "설치 중";
  try {
    await invoke("install_update");
  } catch (error) {
    button.textContent = error instanceof Error ? error.message : String(error);
  } finally {
    installing = false;
  }
});
