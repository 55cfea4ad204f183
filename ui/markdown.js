// The minutes renderer: the line-based subset of Markdown the backend writes
// (headings h1-h3, to-do and plain list items, paragraphs, **bold**). Every
// text is escaped before any markup is added.

import { esc } from "./format.js";

const HEADING = /^(#{1,3})\s+(.*)$/;
const TODO = /^\s*[-*]\s+\[([ xX])\]\s+(.*)$/;
const ITEM = /^\s*[-*]\s+(.*)$/;

function inline(text) {
  return esc(text).replace(/\*\*(.+?)\*\*/g, "<b>$1</b>");
}

export function markdown(source) {
  const out = [];
  let inList = false;
  const open = () => {
    if (!inList) out.push("<ul>");
    inList = true;
  };
  const close = () => {
    if (inList) out.push("</ul>");
    inList = false;
  };
  for (const raw of String(source).split(/\r?\n/)) {
    const line = raw.replace(/\s+$/, "");
    let match;
    if ((match = HEADING.exec(line))) {
      close();
      const level = match[1].length;
      out.push(`<h${level}>${inline(match[2])}</h${level}>`);
    } else if ((match = TODO.exec(line))) {
      open();
      const done = match[1] !== " ";
      out.push(`<li class="${done ? "todo done" : "todo"}">${inline(match[2])}</li>`);
    } else if ((match = ITEM.exec(line))) {
      open();
      out.push(`<li>${inline(match[1])}</li>`);
    } else if (line.trim() === "") {
      close();
    } else {
      close();
      out.push(`<p>${inline(line)}</p>`);
    }
  }
  close();
  return out.join("");
}
