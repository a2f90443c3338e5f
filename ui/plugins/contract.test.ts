import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { PAGE_NAMES, fillPage, projectVersion } from "./contract";

const ui = path.resolve(import.meta.dirname, "..");
const pages = readdirSync(ui).filter((name) => name.endsWith(".html"));

describe("fillPage", () => {
  const names = { THEME_KEY: "a.key", OTHER_1: "b" };
  it.each([
    ["one name", 'getItem("%TAVIK_THEME_KEY%")', 'getItem("a.key")'],
    ["each of several", "%TAVIK_THEME_KEY%/%TAVIK_OTHER_1%/%TAVIK_THEME_KEY%", "a.key/b/a.key"],
    ["text without names", "50% of %d and %TAVIK lowercase %tavik_theme_key%", "50% of %d and %TAVIK lowercase %tavik_theme_key%"],
  ])("%s", (_, html, filled) => {
    expect(fillPage(html, names)).toBe(filled);
  });

  it.each([["%TAVIK_THEME%"], ["%TAVIK_%"], ["ok %TAVIK_THEME_KEY% then %TAVIK_NONE%"]])(
    "refuses %s, which the contract does not name",
    (html) => {
      expect(() => fillPage(html, names)).toThrow(/names no such value/);
    },
  );
});

describe("projectVersion", () => {
  it.each([
    ["project(tavik VERSION 0.1.0 LANGUAGES CXX)", "0.1.0"],
    ["cmake_minimum_required(VERSION 3.25)\nproject(tavik VERSION 12.3.4)\n", "12.3.4"],
    ["project( tavik\n  VERSION 1.2.3.4\n  LANGUAGES CXX)", "1.2.3.4"],
  ])("reads %j", (text, version) => {
    expect(projectVersion(text)).toBe(version);
  });

  it.each([
    ["cmake_minimum_required(VERSION 3.25)\nproject(tavik LANGUAGES CXX)"],
    ["project(other VERSION 1.0.0)"],
    ["# project(tavik VERSION 1.0.0)"],
    ["project(tavik VERSION v1)"],
  ])("refuses %j", (text) => {
    expect(() => projectVersion(text)).toThrow(/no project\(tavik VERSION/);
  });
});

// The pages' inline scripts take the theme key from the contract, as the code does.
describe.each(pages)("%s", (page) => {
  const html = readFileSync(path.join(ui, page), "utf8");

  it("names the theme key only through the contract", () => {
    expect(html).not.toContain(PAGE_NAMES.THEME_KEY);
    expect(fillPage(html, { THEME_KEY: "other.key" })).toContain('localStorage.getItem("other.key")');
  });

  it("is built with the contract's key", () => {
    expect(fillPage(html)).toContain(`localStorage.getItem("${PAGE_NAMES.THEME_KEY}")`);
  });
});
