// The page's text formats, loaded from the very modules the page loads.
// CTest runs this with TZ=Asia/Seoul so `when` has a fixed local time.

import assert from "node:assert/strict";
import { test } from "node:test";
import { esc, level, clock, when, fullDate, minutes, STATUS } from "../../ui/format.js";

// Checks `fn(input)` against every [input, expected] row.
function table(fn, rows) {
  for (const [input, expected] of rows) assert.equal(fn(input), expected, String(input));
}

test("esc replaces & < > and the double quote, nothing else", () => {
  table(esc, [
    ["", ""],
    ["회의 & <b>\"굵게\"</b>", "회의 &amp; &lt;b&gt;&quot;굵게&quot;&lt;/b&gt;"],
    ["it's", "it's"],
    ["&amp;", "&amp;amp;"],
    [null, ""],
    [7, "7"],
  ]);
});

test("level maps a peak to a fill width", () => {
  table(level, [
    [0, "0%"],
    [0.01, "14%"],
    [0.25, "70%"],
    [0.5, "99%"],
    // The formula first reaches 100 at 0.50511 (99.5 / 140 squared).
    [0.5051, "99%"],
    [0.5052, "100%"],
    [1, "100%"],
    [1.7, "100%"],
  ]);
});

test("clock shows mm:ss below an hour and h:mm:ss from there", () => {
  table(clock, [
    [0, "00:00"],
    [9, "00:09"],
    [61, "01:01"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3661, "1:01:01"],
    [36000 + 59, "10:00:59"],
  ]);
});

test("when shows the local month, day and zero-filled time", () => {
  table(when, [
    ["2024-05-02T09:05:00+09:00", "5월 2일 09:05"],
    ["2024-12-31T23:59:59+09:00", "12월 31일 23:59"],
    ["2024-01-01T00:00:00+09:00", "1월 1일 00:00"],
    ["2024-05-01T15:30:00Z", "5월 2일 00:30"],
  ]);
});

// The exported minutes' header: the same words the Markdown export writes
// (store/export_content.cpp) for a start in the local zone.
test("fullDate adds the year and shows the local time", () => {
  table(fullDate, [
    ["2026-03-14T09:30:00+09:00", "2026년 3월 14일 09:30"],
    ["2026-11-02T23:59:00.125+09:00", "2026년 11월 2일 23:59"],
    ["2025-12-31T15:30:00Z", "2026년 1월 1일 00:30"],
  ]);
});

test("minutes rounds to whole minutes from one minute on", () => {
  table(minutes, [
    [0, "1분 미만"],
    [59, "1분 미만"],
    [60, "1분"],
    [89, "1분"],
    [90, "2분"],
    [3600, "60분"],
  ]);
});

test("badges name every unfinished status", () => {
  assert.deepEqual(STATUS, { recording: "녹음 중", processing: "정리 중", error: "정리 실패" });
});
