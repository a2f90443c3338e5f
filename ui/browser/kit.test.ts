// The component kit on its fixture page (ui/kit), at a wide and a narrow viewport, in both themes.
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Browser, BrowserContextOptions, Page } from "playwright-core";
import { launch, openPage, serve, type Served } from "./harness";
import { buildKit } from "../kit/build";
import { decodePng, distance, hex } from "../kit/probe";

// The machine is shared with builds; pages can be slow to come up.
vi.setConfig({ testTimeout: 90_000 });

const SHOTS = resolve(import.meta.dirname, "../test-results");

let browser: Browser;
let kit: Served;
let css: string;
const pages: Page[] = [];

beforeAll(async () => {
  const dir = await buildKit();
  const sheet = readdirSync(join(dir, "assets")).find((f) => /^tavik-.*\.css$/.test(f));
  if (!sheet) throw new Error("the kit build holds no stylesheet");
  css = readFileSync(join(dir, "assets", sheet), "utf8");
  [kit, browser] = await Promise.all([serve(dir), launch()]);
  mkdirSync(SHOTS, { recursive: true });
});

afterEach(async () => {
  await Promise.all(pages.splice(0).map((p) => p.context().close()));
});

afterAll(async () => {
  await browser?.close();
  await kit?.close();
});

async function open(options: BrowserContextOptions = {}): Promise<Page> {
  const page = await openPage(browser, `${kit.url}/index.html`, options);
  pages.push(page);
  await page.evaluate(async () => {
    await document.fonts.ready;
  });
  return page;
}

const VIEWPORTS = [
  ["wide", { width: 1100, height: 664 }],
  ["narrow", { width: 600, height: 664 }],
] as const;

const PALETTES = {
  paper: {
    card: "rgb(157, 148, 127)",
    cardFill: "rgb(229, 224, 211)",
    accentCard: "oklch(0.52 0.14 40)",
    primary: "rgb(42, 37, 31)",
    input: "rgb(220, 214, 198)",
    rowOn: "rgb(42, 37, 31)",
    activeTab: "oklch(0.52 0.14 40)",
  },
  dark: {
    card: "rgb(74, 67, 64)",
    cardFill: "rgb(18, 17, 16)",
    accentCard: "rgb(194, 58, 43)",
    primary: "rgb(217, 212, 204)",
    input: "rgb(13, 12, 12)",
    rowOn: "rgb(229, 224, 211)",
    activeTab: "rgb(194, 58, 43)",
  },
};

describe.each(VIEWPORTS)("%s viewport", (name, viewport) => {
  test.each(["paper", "dark"] as const)("every kit class is shown, in %s", async (theme) => {
    const page = await open({ viewport });
    if (theme === "dark") await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    // Cards fade their outline over .3s; the loading bar runs forever and is no transition.
    await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition));
    const classes = [...new Set([...css.matchAll(/\.(ui-[a-z0-9-]+)/g)].map((m) => m[1]))];
    expect(classes).toEqual(expect.arrayContaining(["ui-btn", "ui-card", "ui-sidebar", "ui-loading"]));
    const missing = await page.evaluate((list) => list.filter((c) => !document.querySelector(`.${c}`)), classes);
    expect(missing).toEqual([]);

    const colours = await page.evaluate(() => {
      const style = (selector: string, pseudo?: string) => getComputedStyle(document.querySelector(selector)!, pseudo);
      return {
        card: style("#card-plain").backgroundColor,
        cardFill: style("#card-plain", "::before").backgroundColor,
        accentCard: style("#card-accent").backgroundColor,
        primary: style("#btn-primary").backgroundColor,
        input: style("#input-name").backgroundColor,
        rowOn: style(".ui-row-on").backgroundColor,
        activeTab: style("#tab-active").borderBottomColor,
      };
    });
    expect(colours).toEqual(PALETTES[theme]);
    await page.screenshot({ path: join(SHOTS, `kit-${name}-${theme}.png`) });
  });

  test("side bar: beside the content when wide; when narrow hidden until open, then covering its container", async () => {
    const page = await open({ viewport });
    const state = () =>
      page.evaluate(() => {
        const bar = document.getElementById("sidebar")!;
        const r = bar.getBoundingClientRect();
        const s = document.getElementById("split")!.getBoundingClientRect();
        return { display: getComputedStyle(bar).display, rect: [r.x, r.y, r.width, r.height], split: [s.x, s.y, s.width, s.height] };
      });
    const closed = await state();
    if (name === "wide") {
      expect(closed.display).toBe("flex");
      expect(closed.rect[2]).toBe(260);
      return;
    }
    expect(closed.display).toBe("none");
    await page.evaluate(() => document.getElementById("sidebar")!.classList.add("open"));
    const opened = await state();
    expect(opened.display).toBe("flex");
    expect(opened.rect).toEqual(opened.split);
  });

  test("the card grid has one column only when narrow", async () => {
    const page = await open({ viewport });
    const columns = await page.evaluate(() => getComputedStyle(document.getElementById("grid")!).gridTemplateColumns.split(" ").length);
    if (name === "narrow") expect(columns).toBe(1);
    else expect(columns).toBeGreaterThan(1);
  });

  test("a disabled button is drawn at half opacity with the default cursor", async () => {
    const page = await open({ viewport });
    const look = await page.evaluate(() => {
      const style = (id: string) => getComputedStyle(document.getElementById(id)!);
      return {
        disabled: [style("btn-disabled").opacity, style("btn-disabled").cursor],
        enabled: [style("btn-plain").opacity, style("btn-plain").cursor],
      };
    });
    expect(look).toEqual({ disabled: ["0.5", "default"], enabled: ["1", "pointer"] });
  });

  test("a maximized window fills its layer whatever its inline geometry", async () => {
    const page = await open({ viewport });
    const rects = await page.evaluate(() => {
      const win = document.getElementById("win-geometry")!;
      const json = (r: DOMRect) => [r.x, r.y, r.width, r.height];
      const before = json(win.getBoundingClientRect());
      win.classList.add("maximized");
      return { before, after: json(win.getBoundingClientRect()), layer: json(document.getElementById("windows")!.getBoundingClientRect()) };
    });
    expect(rects.before).toEqual([480, 120, 330, 160]);
    // The layer keeps the bottom 40 pixels free.
    expect(rects.layer).toEqual([0, 0, viewport.width, viewport.height - 40]);
    expect(rects.after).toEqual(rects.layer);
  });
});

describe("primary button cut corners", () => {
  // Measured on the pixels: the first filled pixel along the button's second device row.
  const cases: [string, string, number][] = [
    ["the kit's own --cut (14px): at most 6px", "#btn-primary", 6],
    ["--cut 4px on the container: 4px", "#btn-cut-4", 4],
    ["--cut 10px on the container: still 6px", "#btn-cut-10", 6],
  ];
  test.each(cases)("%s", async (_name, selector, expected) => {
    const page = await open({ deviceScaleFactor: 2 });
    const box = (await page.locator(selector).boundingBox())!;
    const cx = Math.floor(box.x) - 2;
    const cy = Math.floor(box.y) - 2;
    const clip = { x: cx, y: cy, width: Math.ceil(box.width) + 4, height: Math.ceil(box.height) + 4 };
    const picture = decodePng(await page.screenshot({ clip }));
    const fill = hex("#2a251f");
    const paper = hex("#dcd6c6");
    const filled = (x: number, y: number) => distance(picture.rgb(x, y), fill) < distance(picture.rgb(x, y), paper);
    // Device coordinates of the button's corners inside the clip.
    const [x0, y0] = [2 * (box.x - cx), 2 * (box.y - cy)];
    const [x1, y1] = [2 * (box.x + box.width - cx), 2 * (box.y + box.height - cy)];

    const top = Math.ceil(y0) + 1;
    let i = Math.ceil(x0);
    while (!filled(i, top)) i++;
    const topLeft = (i + 0.5 - x0 + (top + 0.5 - y0)) / 2;

    const bottom = Math.floor(y1) - 2;
    let k = Math.floor(x1) - 1;
    while (!filled(k, bottom)) k--;
    const bottomRight = (x1 - (k + 0.5) + (y1 - (bottom + 0.5))) / 2;

    expect(Math.abs(topLeft - expected), `top-left cut ${topLeft}`).toBeLessThanOrEqual(0.75);
    expect(Math.abs(bottomRight - expected), `bottom-right cut ${bottomRight}`).toBeLessThanOrEqual(0.75);
    // The other two corners are square.
    expect([filled(Math.floor(x1) - 1, Math.ceil(y0)), filled(Math.ceil(x0), Math.floor(y1) - 1)]).toEqual([true, true]);
  });
});

describe("loading bar", () => {
  const bar = (page: Page) =>
    page.evaluate(() => {
      const loading = document.getElementById("loading")!;
      const s = getComputedStyle(loading, "::before");
      return {
        animation: s.animationName,
        width: parseFloat(s.width) / loading.getBoundingClientRect().width,
        opacity: s.opacity,
        height: loading.getBoundingClientRect().height,
      };
    });

  test("runs as a 30% dash, and under reduced motion is a still half-transparent line across", async () => {
    const running = await bar(await open());
    expect(running).toEqual({ animation: "ui-loading", width: expect.closeTo(0.3, 4), opacity: "1", height: 2 });
    const still = await bar(await open({ reducedMotion: "reduce" }));
    expect(still).toEqual({ animation: "none", width: 1, opacity: "0.5", height: 2 });
  });
});

test("text fields keep their own selection while the page's text cannot be selected", async () => {
  const page = await open();
  const field = (await page.locator("#input-name").boundingBox())!;
  await page.mouse.move(field.x + 12, field.y + field.height / 2);
  await page.mouse.down();
  await page.mouse.move(field.x + 300, field.y + field.height / 2, { steps: 8 });
  await page.mouse.up();
  const selected = await page.evaluate(() => {
    const input = document.getElementById("input-name") as HTMLInputElement;
    return (input.selectionEnd ?? 0) - (input.selectionStart ?? 0);
  });
  expect(selected).toBeGreaterThan(5);

  const quote = (await page.locator("#quote").boundingBox())!;
  await page.mouse.move(quote.x + 20, quote.y + 8);
  await page.mouse.down();
  await page.mouse.move(quote.x + quote.width - 20, quote.y + 30, { steps: 8 });
  await page.mouse.up();
  expect(await page.evaluate(() => getSelection()?.toString() ?? "")).toBe("");
});
