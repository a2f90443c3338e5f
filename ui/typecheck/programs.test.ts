// The two TypeScript programs: code for the web views must not see Node's types, code for Node
// must. tsc checks each real program with fixtures/node-globals.ts added to it.
import { spawnSync } from "node:child_process";
import path from "node:path";
import { describe, expect, it } from "vitest";

const ui = path.resolve(import.meta.dirname, "..");
const fixture = path.join(import.meta.dirname, "fixtures", "node-globals.ts");

function typecheck(config: string) {
  const run = spawnSync(path.join(ui, "node_modules", ".bin", "tsc"), ["--noEmit", "--pretty", "false", "-p", config], {
    cwd: ui,
    encoding: "utf8",
  });
  const errors = [...run.stdout.matchAll(/^(.+)\(\d+,\d+\): error TS\d+: (.*)$/gm)].map(([, file, message]) => ({
    file: path.resolve(ui, file),
    name: /Cannot find name '(\w+)'/.exec(message)?.[1] ?? message,
  }));
  return { status: run.status, errors, output: run.stdout + run.stderr };
}

describe("TypeScript programs", () => {
  it.each([
    ["browser", "fixtures/browser.tsconfig.json", ["Buffer", "process"]],
    ["node", "fixtures/node.tsconfig.json", []],
  ])("the %s program with Node's globals in a file", (_, config, missing) => {
    const { status, errors, output } = typecheck(path.join(import.meta.dirname, config));
    expect(errors.map((e) => e.file).filter((f) => f !== fixture), output).toEqual([]);
    expect(errors.map((e) => e.name).sort(), output).toEqual(missing);
    expect(status === 0, output).toBe(missing.length === 0);
  }, 60_000);
});
