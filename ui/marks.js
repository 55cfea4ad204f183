// Where a search's words occur in a text, compared as the core compares
// them: NFC, each character lowered on its own (so positions stay those of
// the NFC text), words anywhere, even inside longer words.

// The query's words: NFC, lowered, split at white space, no repeats.
export function queryWords(query) {
  const words = lower(String(query).normalize("NFC")).split(/\s+/u).filter(Boolean);
  return [...new Set(words)];
}

function lower(text) {
  let out = "";
  for (const c of text) {
    const low = c.toLowerCase();
    out += low.length === c.length ? low : c;
  }
  return out;
}

// [start, end) ranges of every word's matches in `text` (already NFC),
// sorted, overlapping ones joined.
export function matchRanges(text, words) {
  const folded = lower(text);
  const ranges = [];
  for (const word of words) {
    for (let at = folded.indexOf(word); at !== -1; at = folded.indexOf(word, at + 1)) ranges.push([at, at + word.length]);
  }
  ranges.sort((a, b) => a[0] - b[0]);
  const joined = [];
  for (const range of ranges) {
    const last = joined[joined.length - 1];
    if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
    else joined.push(range);
  }
  return joined;
}

// Wraps every match inside `root`'s text in <mark>, skipping text inside
// elements that match `skip` (a transcript line's time and speaker).
// Returns the marks in document order.
export function markIn(root, words, skip) {
  if (words.length === 0) return [];
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!skip || !node.parentElement.closest(skip)) nodes.push(node);
  }
  const marks = [];
  for (const node of nodes) {
    const text = node.data.normalize("NFC");
    const ranges = matchRanges(text, words);
    if (ranges.length === 0) continue;
    const doc = root.ownerDocument;
    const fragment = doc.createDocumentFragment();
    let from = 0;
    for (const [start, end] of ranges) {
      fragment.append(text.slice(from, start));
      const mark = doc.createElement("mark");
      mark.textContent = text.slice(start, end);
      fragment.append(mark);
      marks.push(mark);
      from = end;
    }
    fragment.append(text.slice(from));
    node.replaceWith(fragment);
  }
  return marks;
}
