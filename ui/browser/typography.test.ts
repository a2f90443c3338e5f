// The shell's own lettering in Chromium: case, letter spacing and family of every label class
// as the built page computes them, the chrome, the panels, a section page and the bubble.
import { describe, expect, test, vi } from "vitest";
import { IN_SHELL, settle, useBuiltPage } from "./harness";

vi.setConfig({ testTimeout: 90_000 });

const built = useBuiltPage();

const BODY = ["Inter Variable", "Inter", "Segoe UI", "Arial", "sans-serif"];
const MONO = ["JetBrains Mono Variable", "JetBrains Mono", "Consolas", "monospace"];
const DISPLAY = ["Newsreader Variable", "Newsreader", "Georgia", "serif"];

interface Lettering {
  transform: string;
  /** In em of the element's own font size, or "normal". */
  spacing: number | "normal";
  family: readonly string[];
}

const caps = (spacing: number, family: readonly string[]): Lettering => ({ transform: "uppercase", spacing, family });
const plain = (family: readonly string[]): Lettering => ({ transform: "none", spacing: "normal", family });

// [what, page, selector (the first match is read), expected]
const CASES: [string, string, string, Lettering][] = [
  ["title bar product mark", "/", ".ov-appid", caps(0.18, BODY)],
  ["window control", "/", ".ov-wc button", plain(MONO)],
  ["status bar", "/", ".ov-status", caps(0.06, MONO)],
  ["status bar value", "/", ".ov-status b", caps(0.06, MONO)],
  ["home crumb", "/", "span.ov-crumb", caps(0.06, MONO)],
  ["home name", "/", ".ov-name.ov-name-big", caps(0.26, BODY)],
  ["home meta line", "/", ".ov-home .ov-meta", caps(0.06, MONO)],
  ["theme switch", "/", ".ov-switch", caps(0.36, BODY)],
  ["tree group heading", "/", ".ov-th", caps(0.16, BODY)],
  ["tree item", "/", ".ov-ti", plain(BODY)],
  ["small panel crumb", "/#inbox", "button.ov-crumb", caps(0.06, MONO)],
  ["small panel name", "/#inbox", ".ov-name:not(.ov-name-big)", caps(0.32, BODY)],
  ["path bar", "/#inbox", ".ov-path", caps(0.05, MONO)],
  ["path bar path", "/#inbox", ".ov-path > span", caps(0.05, MONO)],
  ["path bar home button", "/#inbox", ".ov-path button", plain(MONO)],
  ["section page", "/#inbox", ".page", plain(BODY)],
  ["section page heading", "/#inbox", ".page h1", plain(DISPLAY)],
  ["section page meta line", "/#inbox", ".page .meta", caps(0.06, MONO)],
  ["bubble initial", "/?circle=open", ".ov-circle b", { transform: "uppercase", spacing: "normal", family: BODY }],
];

/** A computed font-family list as its names, without quotes. */
function families(list: string): string[] {
  return list.split(",").map((name) => name.trim().replace(/^["']|["']$/g, ""));
}

describe("lettering of the shell's classes", () => {
  test("case, letter spacing and family of each class", async () => {
    const got: Record<string, Lettering> = {};
    const want: Record<string, Lettering> = {};
    for (const path of new Set(CASES.map(([, p]) => p))) {
      // The bubble as a preview; the main window as in the shell, with its window controls.
      const circle = path.includes("circle");
      const page = await built.open(path, {}, circle ? undefined : IN_SHELL);
      try {
        if (circle) await page.waitForSelector(".ov-circle");
        else await settle(page);
        for (const [what, , selector, expected] of CASES.filter(([, p]) => p === path)) {
          const style = await page.$eval(selector, (el) => {
            const s = getComputedStyle(el);
            return { transform: s.textTransform, spacing: s.letterSpacing, size: s.fontSize, family: s.fontFamily };
          });
          const spacing = style.spacing === "normal" ? "normal" : Math.round((parseFloat(style.spacing) / parseFloat(style.size)) * 1000) / 1000;
          got[what] = { transform: style.transform, spacing, family: families(style.family) };
          want[what] = expected;
        }
      } finally {
        await page.context().close();
      }
    }
    expect(got).toEqual(want);
  });
});
