// Deleting the shown meeting: the reading pane's delete tool asks in the page
// whether to move the whole meeting, or only its recordings, to the desktop's
// trash. Where the meeting's folder has no trash, the question says so and
// deleting for good is a second, separate choice. A refusal (a meeting being
// recorded or processed) is shown in the question as the core words it. The
// question is a modal dialog (dialog.js): Escape cancels, and focus goes back
// to the delete tool, or to the list's selected meeting once the meeting is gone.

import { invoke } from "./bridge.js";
import { COMMAND } from "./names.js";
import { closeDialog, openDialog } from "./dialog.js";
import { esc } from "./format.js";
import { page, $ } from "./state.js";

const sheet = document.createElement("div");
sheet.id = "confirm";
sheet.className = "sheet";
sheet.hidden = true;
document.body.append(sheet);

// The meeting asked about: {id, title, audio (its recordings may go alone),
// tool (a selector for the delete tool that asked, in the reading pane)}.
let asked = null;
let done = async () => {};

function card(question, note, buttons) {
  return (
    '<div class="card" role="alertdialog" aria-modal="true" aria-labelledby="confirm-q" aria-describedby="confirm-note">' +
    `<h2 id="confirm-q">${question}</h2><p id="confirm-note">${note}</p>` +
    '<p class="err" hidden></p>' +
    `<div class="col">${buttons.join("")}</div></div>`
  );
}

const button = (action, label, kind) =>
  `<button type="button" class="${kind}" data-delete="${action}">${label}</button>`;
const CANCEL = button("cancel", "취소", "ghost");

function open(html) {
  sheet.innerHTML = html;
  openDialog(sheet, { focus: sheet.querySelector("button"), onEscape: () => close() });
}

// Closes the question. Focus goes to `returnTo`, by default the delete tool
// that asked as the pane shows it now (it may have been redrawn meanwhile).
function close(returnTo = asked && document.querySelector(`#detail ${asked.tool}`)) {
  asked = null;
  closeDialog(sheet, { returnTo: returnTo ?? document.querySelector("#list .item.sel") ?? undefined });
  sheet.replaceChildren();
}

function askTrash(meta, hasAudio, tool) {
  asked = { id: meta.id, title: meta.title, audio: hasAudio && meta.status === "done", tool };
  const name = meta.title ? `「${esc(meta.title)}」` : "제목 없는 회의";
  const buttons = [button("meeting", "회의 전체 옮기기", "danger")];
  if (asked.audio) buttons.push(button("audio", "녹음 파일만 옮기기", "ghost"));
  buttons.push(CANCEL);
  open(card("휴지통으로 옮길까요?", `${name} · 파일 관리자의 휴지통에서 되살릴 수 있음`, buttons));
}

function askForGood(audioOnly) {
  const what = audioOnly ? "이 녹음 파일이" : "이 회의 폴더가";
  const buttons = [button(audioOnly ? "audio-for-good" : "meeting-for-good", "완전히 지우기", "danger"), CANCEL];
  open(card("휴지통을 쓸 수 없음", `${what} 있는 곳에는 휴지통이 없음. 완전히 지우면 되살릴 수 없음`, buttons));
}

function problem(error) {
  const line = sheet.querySelector(".err");
  line.textContent = error instanceof Error ? error.message : String(error);
  line.hidden = false;
}

async function remove(audioOnly, permanent) {
  const { id, tool } = asked;
  let answer;
  try {
    answer = await invoke(COMMAND.deleteMeeting, { id, audio_only: audioOnly, permanent });
  } catch (error) {
    return asked && problem(error); // unless Escape closed it meanwhile
  }
  if (answer === "trash_unavailable") return asked && askForGood(audioOnly);
  // Closed once the list and pane are redrawn, so focus lands on what stays:
  // the delete tool, or the list's selected meeting when the meeting went.
  asked = null;
  await done(id, audioOnly);
  if (sheet.hidden) return; // Escape closed it meanwhile
  close(document.querySelector(audioOnly ? `#detail ${tool}` : "#list .item.sel"));
}

async function onSheetClick(event) {
  const choice = event.target.closest("[data-delete]")?.dataset.delete;
  if (!choice || !asked) return;
  if (choice === "cancel") return close();
  await remove(choice.startsWith("audio"), choice.endsWith("for-good"));
}

// `onDone(id, audioOnly)` runs after a deletion, to redraw the list and pane.
export function initDeletion(onDone) {
  done = onDone;
  sheet.addEventListener("click", onSheetClick);
  $("detail").addEventListener("click", async (event) => {
    const pane = event.target.closest('[data-act="delete"]')?.closest("[data-pane]")?.dataset.pane;
    if (!pane || page.selected === null) return;
    let detail;
    try {
      detail = await invoke(COMMAND.readMeeting, { id: page.selected });
    } catch {
      return;
    }
    askTrash(detail.meta, detail.has_audio, `[data-pane="${pane}"] [data-act="delete"]`);
  });
}
