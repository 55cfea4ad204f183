// The search's matching on the page, which marks what the core found.

import assert from "node:assert/strict";
import { test } from "node:test";
import { matchRanges, queryWords } from "../../ui/marks.js";

test("queryWords: NFC, lowered, split at white space, no repeats", () => {
  const rows = [
    ["", []],
    ["  회의\t예산  회의 ", ["회의", "예산"]],
    ["ZOOM Zoom", ["zoom"]],
    ["\u1112\u116c\u110b\u1174", ["회의"]], // NFD Hangul
    ["CAFE\u0301", ["café"]],
  ];
  for (const [query, words] of rows) assert.deepEqual(queryWords(query), words, query);
});

test("matchRanges: every match, inside longer words, any case, overlaps joined", () => {
  const rows = [
    ["다음 회의를 회의실에서", ["회의"], [[3, 5], [7, 9]]],
    ["Zoom으로 zoom", ["zoom"], [[0, 4], [7, 11]]],
    ["예산안 검토", ["검토", "예산"], [[0, 2], [4, 6]]],
    ["회의록", ["회의", "의록"], [[0, 3]]],
    ["없는 말", ["회의"], []],
    // A character whose lowering is longer keeps its place.
    ["İstanbul api", ["api"], [[9, 12]]],
  ];
  for (const [text, words, ranges] of rows) assert.deepEqual(matchRanges(text, words), ranges, text);
});
