// The built page's assets: exactly the 18 font subsets as files, the 19th inside the stylesheet.
import { describe, expect, test } from "vitest";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { DIST } from "./harness";

const ASSETS = join(DIST, "assets");

const FONT_FILES = [
  "inter-cyrillic-ext-wght-normal",
  "inter-cyrillic-wght-normal",
  "inter-greek-ext-wght-normal",
  "inter-greek-wght-normal",
  "inter-latin-ext-wght-normal",
  "inter-latin-wght-normal",
  "inter-vietnamese-wght-normal",
  "jetbrains-mono-cyrillic-wght-normal",
  "jetbrains-mono-greek-wght-normal",
  "jetbrains-mono-latin-ext-wght-normal",
  "jetbrains-mono-latin-wght-normal",
  "jetbrains-mono-vietnamese-wght-normal",
  "newsreader-latin-ext-wght-italic",
  "newsreader-latin-ext-wght-normal",
  "newsreader-latin-wght-italic",
  "newsreader-latin-wght-normal",
  "newsreader-vietnamese-wght-italic",
  "newsreader-vietnamese-wght-normal",
];

describe("built assets", () => {
  if (!existsSync(ASSETS)) throw new Error(`no built page in ${ASSETS}: run "npm run build" first`);
  const files = readdirSync(ASSETS).sort();
  const fonts = files.filter((f) => f.endsWith(".woff2"));
  const sheets = files.filter((f) => f.endsWith(".css"));

  test("three scripts (each page's entry, what they share), one stylesheet and the 18 font files, named family-subset-wght-style-hash", () => {
    expect(files.filter((f) => f.endsWith(".js"))).toHaveLength(3);
    expect(sheets).toHaveLength(1);
    expect(files).toHaveLength(22);
    expect(fonts.map((f) => f.replace(/-[\w-]{8}\.woff2$/, ""))).toEqual(FONT_FILES);
    for (const f of fonts) {
      expect(f).toMatch(/^[a-z-]+-wght-(normal|italic)-[\w-]{8}\.woff2$/);
      expect(readFileSync(join(ASSETS, f)).subarray(0, 4).toString("latin1"), f).toBe("wOF2");
    }
  });

  test("the stylesheet has 19 faces: 18 reference those files, one carries its font inline", () => {
    const css = readFileSync(join(ASSETS, sheets[0]), "utf8");
    const faces = css.match(/@font-face\{[^}]*\}/g) ?? [];
    expect(faces).toHaveLength(19);
    const urls = faces.flatMap((f) => [...f.matchAll(/url\(\/assets\/([^)]+\.woff2)\)/g)].map((m) => m[1]));
    expect(urls.sort()).toEqual(fonts);
    for (const face of faces) expect(face).toContain('format("woff2-variations")');

    const inline = faces.filter((f) => f.includes("url(data:"));
    expect(inline).toHaveLength(1);
    expect(inline[0]).toMatch(/font-family:\s*"?JetBrains Mono Variable"?/);
    expect(inline[0]).toMatch(/unicode-range:\s*U\+460-52F/);
    const data = /url\(data:font\/woff2;base64,([A-Za-z0-9+/=]+)\)/.exec(inline[0]);
    expect(data, "a font/woff2 Base64 data URI").not.toBeNull();
    const bytes = Buffer.from(data![1], "base64");
    expect(bytes.length).toBe(2028);
    expect(bytes.subarray(0, 4).toString("latin1")).toBe("wOF2");
  });

  test("colours written in OKLCH stay in OKLCH", () => {
    const css = readFileSync(join(ASSETS, sheets[0]), "utf8");
    for (const colour of ["oklch(52% .14 40)", "oklch(55% .1 220)", "oklch(60% .13 70)", "oklch(50% .12 305)", "oklch(55% .1 165)"]) {
      expect(css, colour).toContain(colour);
    }
  });
});
