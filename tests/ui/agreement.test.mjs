// What the page and the core must agree on, each defined once on its side:
// the bridge's names (ui/names.js and src/core/bridge.h, each described in
// docs/bridge.md) and the page's background colours (ui/style.css, and the
// window's first frame in src/app/run.cpp).

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { COMMAND, EVENT } from "../../ui/names.js";

const root = new URL("../../", import.meta.url);
const read = (path) => readFileSync(new URL(path, root), "utf8");
const sorted = (names) => [...names].sort();

// The core's names: `inline constexpr char kName[] = "name";`, events prefixed kEvent.
function coreNames() {
  const names = { commands: [], events: [] };
  for (const [, constant, name] of read("src/core/bridge.h").matchAll(/constexpr char (k\w+)\[\] = "([^"]+)";/g))
    (constant.startsWith("kEvent") ? names.events : names.commands).push(name);
  return names;
}

test("the page and the core name the same commands and events", () => {
  const core = coreNames();
  assert.deepEqual(sorted(Object.values(COMMAND)), sorted(core.commands));
  assert.deepEqual(sorted(Object.values(EVENT)), sorted(core.events));
});

test("the written contract has a section for every command and event", () => {
  const headings = new Set([...read("docs/bridge.md").matchAll(/^### `([^`]+)`/gm)].map((match) => match[1]));
  for (const name of [...Object.values(COMMAND), ...Object.values(EVENT)])
    assert.ok(headings.has(name), `docs/bridge.md has no section "### \`${name}\`"`);
});

test("the window's first frame has the page's background in both themes", () => {
  const css = read("ui/style.css");
  const [light, dark] = [...css.matchAll(/--bg:\s*(#[0-9a-f]{6})/gi)].map((match) => match[1].toLowerCase());
  const run = read("src/app/run.cpp");
  assert.equal(/\.background_light = "(#[0-9a-f]{6})"/.exec(run)?.[1], light);
  assert.equal(/\.background_dark = "(#[0-9a-f]{6})"/.exec(run)?.[1], dark);
});
