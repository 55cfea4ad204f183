// The update banner: shown when the core announces a newer version (the
// "update" event), or at load when the core holds one announced before (a
// page loaded late or reloaded); its button installs it. A successful
// installation restarts the application, so the button never shows a
// success; a refusal shows the core's text beside the button, which reads
// "설치" again. When the core finds nothing to install any more, the call
// resolves and the button keeps reading "설치 중".

import { announce } from "./announce.js";
import { invoke, listen } from "./bridge.js";
import { COMMAND, EVENT } from "./names.js";

const banner = document.getElementById("update");
const versionText = document.getElementById("update-v");
const button = document.getElementById("update-go");
const problem = document.getElementById("update-msg");
let installing = false;

function show(version) {
  versionText.textContent = version;
  banner.hidden = false;
  announce(`새 버전 ${version} 있음`);
}

listen(EVENT.update, show);
invoke(COMMAND.pendingUpdate).then((version) => {
  if (version) show(version);
}, () => {});

button.addEventListener("click", async () => {
  if (installing) return;
  installing = true;
  button.textContent = "설치 중";
  problem.hidden = true;
  try {
    await invoke(COMMAND.installUpdate);
  } catch (error) {
    button.textContent = "설치";
    problem.textContent = error instanceof Error ? error.message : String(error);
    problem.hidden = false;
    announce(problem.textContent, { assertive: true });
  } finally {
    installing = false;
  }
});
