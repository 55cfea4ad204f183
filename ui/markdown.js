// The minutes renderer: the line-based subset of Markdown the backend writes
// (headings h1-h3, to-do and plain list items, "> " quotes, paragraphs,
// **bold**). Every text is escaped before any markup is added. A to-do's box
// carries its state for screen readers ("완료" or "할 일").

import { esc } from "./format.js";

const HEADING = /^(#{1,3})\s+(.*)$/;
const TODO = /^\s*[-*]\s+\[([ xX])\]\s+(.*)$/;
const ITEM = /^\s*[-*]\s+(.*)$/;
const QUOTE = /^\s*>\s?(.*)$/;

function inline(text) {
  return esc(text).replace(/\*\*(.+?)\*\*/g, "<b>$1</b>");
}

// The state box of a to-do item, named for screen readers.
function box(done) {
  return `<span class="box" role="img" aria-label="${done ? "완료" : "할 일"}"></span>`;
}

export function markdown(source) {
  const out = [];
  let block = null; // the open "ul" or "blockquote", if any
  const enter = (tag) => {
    if (block === tag) return;
    leave();
    out.push(`<${tag}>`);
    block = tag;
  };
  const leave = () => {
    if (block) out.push(`</${block}>`);
    block = null;
  };
  for (const raw of String(source).split(/\r?\n/)) {
    const line = raw.replace(/\s+$/, "");
    let match;
    if ((match = HEADING.exec(line))) {
      leave();
      const level = match[1].length;
      out.push(`<h${level}>${inline(match[2])}</h${level}>`);
    } else if ((match = TODO.exec(line))) {
      enter("ul");
      const done = match[1] !== " ";
      out.push(`<li class="${done ? "todo done" : "todo"}">${box(done)}${inline(match[2])}</li>`);
    } else if ((match = ITEM.exec(line))) {
      enter("ul");
      out.push(`<li>${inline(match[1])}</li>`);
    } else if ((match = QUOTE.exec(line))) {
      enter("blockquote");
      if (match[1].trim() !== "") out.push(`<p>${inline(match[1])}</p>`);
    } else if (line.trim() === "") {
      leave();
    } else {
      leave();
      out.push(`<p>${inline(line)}</p>`);
    }
  }
  leave();
  return out.join("");
}
