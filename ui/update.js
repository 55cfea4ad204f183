// The update banner: shown when the core announces a newer version; its
// button installs it. A successful installation restarts the application, so
// the button never shows a success; a refusal shows the core's text on it.
// When the core finds nothing to install any more, the call resolves and the
// button keeps reading "설치 중".

import { invoke, listen } from "./bridge.js";
import { COMMAND, EVENT } from "./names.js";

const banner = document.getElementById("update");
const versionText = document.getElementById("update-v");
const button = document.getElementById("update-go");
let installing = false;

listen(EVENT.update, (version) => {
  versionText.textContent = version;
  banner.hidden = false;
});

button.addEventListener("click", async () => {
  if (installing) return;
  installing = true;
  button.textContent = "설치 중";
  try {
    await invoke(COMMAND.installUpdate);
  } catch (error) {
    button.textContent = error instanceof Error ? error.message : String(error);
  } finally {
    installing = false;
  }
});
