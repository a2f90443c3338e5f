// The UI's view of the contract is the contract: the names of contract/constants.json, the version
// of the CMake project (and the UI package carries that version too).
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { CIRCLE_EVENTS, THEME_KEY, VERSION, WINDOW_MARK } from "./contract";

const read = (file: string) => readFileSync(resolve(import.meta.dirname, "../..", file), "utf8");
const source = JSON.parse(read("contract/constants.json"));
const cmakeVersion = /^project\(tavik VERSION ([^ )]+)/m.exec(read("CMakeLists.txt"))?.[1];

describe("the UI's contract", () => {
  it.each([
    ["circle events", CIRCLE_EVENTS, source.circle_events],
    ["theme key", THEME_KEY, source.theme_key],
    ["window mark", WINDOW_MARK, source.window_mark],
  ])("%s as contract/constants.json has them", (_, ours, theirs) => {
    expect(ours).toEqual(theirs);
  });

  it("has the CMake project's version, as the UI package does", () => {
    expect(cmakeVersion).toMatch(/^\d+\.\d+\.\d+$/);
    expect(VERSION).toBe(cmakeVersion);
    expect(JSON.parse(read("ui/package.json")).version).toBe(cmakeVersion);
  });
});
