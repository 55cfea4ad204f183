// Exporting the shown meeting: the reading pane's export tool asks in the page
// which file to make (the minutes as PDF, minutes and transcript as Markdown,
// the transcript as text); the core then asks where, in the desktop's save
// dialog, and writes it. The PDF is this page printed: style.css's print
// rules keep only the print header and the minutes. A cancelled save dialog
// says nothing; a saved file is announced, a failure shown in the pane.

import { flash } from "./announce.js";
import { invoke } from "./bridge.js";
import { closeDialog, openDialog } from "./dialog.js";
import { COMMAND } from "./names.js";
import { esc } from "./format.js";
import { note } from "./reader.js";
import { page, $ } from "./state.js";

const sheet = document.createElement("div");
sheet.id = "export";
sheet.className = "sheet";
sheet.hidden = true;
sheet.setAttribute("role", "dialog");
sheet.setAttribute("aria-modal", "true");
sheet.setAttribute("aria-labelledby", "export-title");
document.body.append(sheet);

let asked = null; // the meeting's id while the choice is open

const choice = (format, label, detail) =>
  `<button type="button" class="ghost choice" data-export="${format}"><b>${label}</b><span>${detail}</span></button>`;

function ask(id, title) {
  asked = id;
  const buttons = [];
  if (page.copies.summary) buttons.push(choice("pdf", "회의록 PDF", "읽기 창에 보이는 그대로, A4"));
  buttons.push(choice("markdown", "회의록과 받아쓰기", "Markdown 파일 하나"));
  if (page.copies.transcript) buttons.push(choice("text", "받아쓰기 텍스트", "시간과 말한 사람이 붙은 줄"));
  sheet.innerHTML =
    '<div class="card"><h2 id="export-title">내보내기</h2>' +
    `<p>${title ? `「${esc(title)}」` : "제목 없는 회의"}</p>` +
    `<div class="col">${buttons.join("")}<button type="button" class="ghost" data-export="cancel">취소</button></div></div>`;
  openDialog(sheet, { onEscape: close });
}

function close() {
  asked = null;
  closeDialog(sheet);
}

async function save(id, format) {
  let name;
  try {
    name = await invoke(COMMAND.exportMeeting, { id, format });
  } catch (error) {
    if ($("detail").dataset.id === id) note(`내보낼 수 없음: ${error?.message ?? error}`);
    return;
  }
  if (name) flash(`${name} 저장함`);
}

sheet.addEventListener("click", (event) => {
  const format = event.target.closest("[data-export]")?.dataset.export;
  if (!format || asked === null) return;
  const id = asked;
  close();
  // The dialog is gone from the page before the core prints it.
  if (format !== "cancel") requestAnimationFrame(() => save(id, format));
});

$("detail").addEventListener("click", (event) => {
  const id = $("detail").dataset.id;
  if (!event.target.closest('[data-act="export"]') || !id) return;
  const title = $("detail").dataset.title ?? "";
  ask(id, title);
});
