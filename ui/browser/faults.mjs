#!/usr/bin/env node
// Puts known faults into a copy of the stylesheet, one at a time, builds the page with it and
// runs the browser tests against that build: each fault must make at least one test fail.
// Usage (from ui/): node browser/faults.mjs [fault name ...]. Takes a few minutes per fault.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";

const ui = resolve(import.meta.dirname, "..");
const sheet = join(ui, "styles", "tavik.css");

/** name → edit of the stylesheet's text; each edit must change something. */
const FAULTS = {
  "ov-still rule removed": (css) => css.replace(/\.ov-desk\.ov-still \.ov-win \{[^}]*\}\n/, ""),
  "paper --muted changed": (css) => css.replace("--muted: #6b6152;", "--muted: #756a5a;"),
  "dark --text changed": (css) => css.replace("--text: #d9d4cc;", "--text: #cfc9c0;"),
  "--move .48s to 1.2s": (css) => css.replace("--move: .48s;", "--move: 1.2s;"),
  "switch focus ring outside its clip": (css) => css.replace("outline-offset: -6px;", "outline-offset: 2px;"),
  "tree group heading tracked .12em": (css) => css.replace(/(\.ov-th \{[^}]*letter-spacing: )\.16em/, "$1.12em"),
  "crumb not in capitals": (css) => css.replace(/(\.ov-crumb \{[^}]*)text-transform: uppercase;\n/, "$1"),
  "section heading in the body family": (css) => css.replace(/(\.page h1 \{[^}]*font-family: )var\(--display\)/, "$1var(--body)"),
};

const chosen = process.argv.slice(2);
for (const name of chosen) if (!(name in FAULTS)) throw new Error(`no fault named "${name}"; known: ${Object.keys(FAULTS).join(", ")}`);
const original = readFileSync(sheet, "utf8");
const results = [];

for (const [name, edit] of Object.entries(FAULTS)) {
  if (chosen.length && !chosen.includes(name)) continue;
  const faulty = edit(original);
  if (faulty === original) throw new Error(`fault "${name}" changes nothing: the stylesheet moved on, update the fault`);
  // Beside the original, so that its relative font paths still resolve.
  const copy = join(ui, "styles", ".fault.css");
  const out = mkdtempSync(join(tmpdir(), "tavik-fault-"));
  try {
    writeFileSync(copy, faulty);
    console.log(`\n[faults] ${name}: building`);
    await build({
      root: ui,
      logLevel: "warn",
      build: { outDir: out, emptyOutDir: true },
      plugins: [
        {
          name: "faulty-stylesheet",
          enforce: "pre",
          async resolveId(source, importer) {
            const found = await this.resolve(source, importer, { skipSelf: true });
            return found?.id === sheet ? copy : null;
          },
        },
      ],
    });
    console.log(`[faults] ${name}: running the browser tests`);
    const report = join(out, "report.json");
    spawnSync("npx", ["vitest", "run", "--config", "vitest.browser.config.ts", "--reporter=json", `--outputFile=${report}`], {
      cwd: ui,
      env: { ...process.env, TAVIK_UI_DIST: out },
      stdio: ["ignore", "ignore", "inherit"],
    });
    const json = JSON.parse(readFileSync(report, "utf8"));
    const failed = json.testResults.flatMap((file) =>
      file.assertionResults.filter((t) => t.status === "failed").map((t) => `${file.name.replace(`${ui}/`, "")}: ${t.fullName}`),
    );
    results.push([name, failed]);
    console.log(`[faults] ${name}: ${failed.length} failing test(s)`);
    for (const t of failed) console.log(`[faults]   ${t}`);
  } finally {
    rmSync(copy, { force: true });
    rmSync(out, { recursive: true, force: true });
  }
}

const missed = results.filter(([, failed]) => failed.length === 0).map(([name]) => name);
console.log(`\n[faults] ${results.length - missed.length} of ${results.length} faults caught`);
if (missed.length) {
  console.error(`[faults] not caught by any test: ${missed.join(", ")}`);
  process.exit(1);
}
