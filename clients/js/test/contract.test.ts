// The client's command table against the command reference of docs/bridge.md, which the
// program's own tests keep equal to the services' command tables: the client offers exactly the
// commands the shipped permission set lets some page call, with the same argument keys.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { COMMANDS } from "../src/index.js";

const BEGIN = "<!-- command reference:";
const END = "<!-- end of the command reference -->";

interface ReferenceRow {
  identifier: string;
  args: string[];
  shipped: string;
}

/** The members of an object type text, "key" or "key?": "{ path: string; with?: string }" gives ["path", "with?"]. */
function argumentKeys(objectType: string): string[] {
  const text = objectType.trim();
  assert.ok(text.startsWith("{") && text.endsWith("}"), `not an object type: ${objectType}`);
  const keys: string[] = [];
  let depth = 0;
  let quoted = false;
  let start = 1;
  for (let at = 1; at < text.length; at += 1) {
    const c = at === text.length - 1 ? ";" : text[at];
    if (c === '"') quoted = !quoted;
    if (quoted) continue;
    if ("{[(<".includes(c)) depth += 1;
    if ("}])>".includes(c)) depth -= 1;
    if (c !== ";" || depth !== 0) continue;
    const member = text.slice(start, at).trim();
    start = at + 1;
    if (member === "") continue;
    const colon = member.indexOf(":");
    assert.ok(colon > 0, `a member without a type: ${member}`);
    keys.push(member.slice(0, colon).trim());
  }
  assert.equal(depth, 0, `unbalanced brackets: ${objectType}`);
  return keys;
}

function referenceRows(): ReferenceRow[] {
  const document = readFileSync(new URL("../../../../docs/bridge.md", import.meta.url), "utf8");
  const begin = document.indexOf(BEGIN);
  const end = document.indexOf(END);
  assert.ok(begin >= 0 && end > begin, "docs/bridge.md has no command reference");
  const rows: ReferenceRow[] = [];
  for (const line of document.slice(begin, end).split("\n")) {
    if (!line.startsWith("| `")) continue;
    // Cells are separated by " | "; a bar inside a cell is written "\|".
    const cells = line
      .slice(2, -2)
      .split(" | ")
      .map((cell) => cell.split("\\|").join("|"));
    const code = (cell: string) => cell.replace(/^`|`$/g, "");
    rows.push({ identifier: code(cells[0]), args: argumentKeys(code(cells[1])), shipped: cells[3] });
  }
  return rows;
}

test("argument keys are read from the type texts of the reference", () => {
  assert.deepEqual(argumentKeys("{}"), []);
  assert.deepEqual(argumentKeys("{ path: string; with?: string | null }"), ["path", "with?"]);
  assert.deepEqual(argumentKeys('{ a?: { b: string; c: [string, string] }; d: "x;y" | Channel<E> }'), ["a?", "d"]);
});

test("COMMANDS is the reference's commands that the shipped permission set admits from some page", () => {
  const rows = referenceRows();
  assert.ok(rows.length > 20, "the reference lists the implemented commands");
  const callable = rows.filter((row) => row.shipped !== "no page");
  assert.deepEqual(Object.keys(COMMANDS).sort(), callable.map((row) => row.identifier).sort());
  for (const row of callable) {
    const declared = (COMMANDS as Record<string, { args: readonly string[] }>)[row.identifier];
    assert.deepEqual([...declared.args], row.args, row.identifier);
  }
});
