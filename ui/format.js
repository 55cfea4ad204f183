// Pure text formats of the page: escaping, meter levels, the clock and the
// list's date and duration lines. No DOM here, so node's test runner loads
// this very file.

const ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };

// HTML-escapes & < > and the double quote; the apostrophe stays, since every
// attribute the page writes is double-quoted.
export function esc(text) {
  return String(text ?? "").replace(/[&<>"]/g, (c) => ENTITIES[c]);
}

// Width of a meter's fill for a peak between 0 and 1. The square root makes
// quiet speech visible; a peak of 0.5051 or more fills the bar.
export function level(peak) {
  return `${Math.min(100, Math.round(Math.sqrt(peak) * 140))}%`;
}

const two = (n) => String(n).padStart(2, "0");

// Seconds as mm:ss below an hour, else h:mm:ss (hours not zero-filled).
export function clock(seconds) {
  const h = Math.floor(seconds / 3600);
  const m = two(Math.floor(seconds / 60) % 60);
  const s = two(seconds % 60);
  return h > 0 ? `${h}:${m}:${s}` : `${m}:${s}`;
}

// An ISO 8601 time as local "5월 2일 09:05".
export function when(iso) {
  const d = new Date(iso);
  return `${d.getMonth() + 1}월 ${d.getDate()}일 ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// An ISO 8601 time as local "2026년 3월 14일 09:05", the year included (the
// exported minutes' header).
export function fullDate(iso) {
  const d = new Date(iso);
  return `${d.getFullYear()}년 ${d.getMonth() + 1}월 ${d.getDate()}일 ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// A meeting's length for the list.
export function minutes(seconds) {
  return seconds < 60 ? "1분 미만" : `${Math.round(seconds / 60)}분`;
}

// Badge texts of the list; a finished meeting has none.
export const STATUS = { recording: "녹음 중", processing: "정리 중", error: "정리 실패" };
