// The application view as a browser preview in Chromium: frames take the
// layouts' rectangles once motion has settled, and the swap and recal marks
// come and go at about their times.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { settle, useBuiltPage } from "./harness";

type Box = [number, number, number, number];
type Name = "id" | "nav" | "main";
const NAMES: Name[] = ["id", "nav", "main"];
const GAP = 12;

interface Mark {
  t: number;
  frame: Name;
  cls: string;
}

// Only what the geometry needs, for a build made while the stylesheet has no desk rules yet.
const STRUCTURE = `*{box-sizing:border-box} html,body,#root{height:100%;margin:0}
.ov-app{display:flex;flex-direction:column;height:100%} .ov-deskwrap{flex:1;min-height:0}
.ov-desk{height:100%;position:relative} .ov-win{position:absolute}`;

function homeLayout(w: number, h: number): Record<Name, Box> {
  const x = Math.round(w * 0.36);
  return { id: [0, 0, x, h], nav: [x + GAP, 0, w - x - GAP, h], main: [0, 0, 0, 0] };
}

function sectionLayout(w: number, h: number): Record<Name, Box> {
  return { id: [0, 0, 236, 132], nav: [0, 132 + GAP, 236, h - 132 - GAP], main: [236 + GAP, 0, w - 236 - GAP, h] };
}

const built = useBuiltPage();

async function openApp(path = "/"): Promise<Page> {
  const page = await built.open(path);
  await page.waitForSelector(".ov-desk section");
  const styled = await page.$eval(".ov-win", (el) => getComputedStyle(el).position === "absolute");
  if (!styled) await page.addStyleTag({ content: STRUCTURE });
  // Record every class change of the frames with its time.
  await page.evaluate((names) => {
    const marks: { t: number; frame: string; cls: string }[] = [];
    (window as unknown as { __marks: typeof marks }).__marks = marks;
    const frames = [...document.querySelectorAll(".ov-desk > section")];
    new MutationObserver((records) => {
      for (const r of records) {
        const i = frames.indexOf(r.target as Element);
        if (i >= 0) marks.push({ t: performance.now(), frame: names[i], cls: (r.target as Element).className });
      }
    }).observe(document.querySelector(".ov-desk")!, { subtree: true, attributes: true, attributeFilter: ["class"] });
  }, NAMES);
  await settle(page);
  return page;
}

async function marks(page: Page): Promise<Mark[]> {
  return page.evaluate(() => (window as unknown as { __marks: Mark[] }).__marks.splice(0));
}

async function geometry(page: Page) {
  return page.evaluate((names) => {
    const desk = document.querySelector(".ov-desk") as HTMLElement;
    const d = desk.getBoundingClientRect();
    const frames = [...desk.querySelectorAll(":scope > section")];
    const boxes = Object.fromEntries(
      frames.map((f, i) => {
        const r = f.getBoundingClientRect();
        return [names[i], [r.left - d.left, r.top - d.top, r.width, r.height].map(Math.round)];
      }),
    );
    const hidden = frames.map((f) => f.classList.contains("ov-hidden"));
    const opacity = frames.map((f) => getComputedStyle(f).opacity);
    return { w: desk.clientWidth, h: desk.clientHeight, boxes, hidden, opacity };
  }, NAMES);
}

/** How long `cls` stayed on `frame`: from the mark that added it to the one that removed it. */
function span(list: Mark[], frame: Name, cls: string): number | undefined {
  const on = list.find((m) => m.frame === frame && m.cls.split(" ").includes(cls));
  if (!on) return undefined;
  const off = list.find((m) => m.t >= on.t && m.frame === frame && !m.cls.split(" ").includes(cls));
  return off ? off.t - on.t : Infinity;
}

function carried(list: Mark[], frame: Name, cls: string): boolean {
  return list.some((m) => m.frame === frame && m.cls.split(" ").includes(cls));
}

describe("desk in the browser preview", () => {
  test("home → section → another section → home", async () => {
    const page = await openApp();
    try {
      expect(await page.locator(".ov-wc").count()).toBe(0);

      let g = await geometry(page);
      expect(g.w).toBeGreaterThan(600);
      const home = homeLayout(g.w, g.h);
      expect(g.boxes.id).toEqual(home.id);
      expect(g.boxes.nav).toEqual(home.nav);
      expect(g.hidden).toEqual([false, false, true]);
      await marks(page);

      // Home → Inbox: identity and main swap, the tree only moves.
      await page.getByRole("button", { name: "Inbox", exact: true }).click();
      await settle(page);
      let m = await marks(page);
      for (const frame of ["id", "main"] as const) {
        const t = span(m, frame, "ov-swap");
        expect(t, `${frame} swap`).toBeGreaterThan(250);
        expect(t, `${frame} swap`).toBeLessThan(3000);
      }
      expect(carried(m, "nav", "ov-swap") || carried(m, "nav", "ov-recal")).toBe(false);
      g = await geometry(page);
      const section = sectionLayout(g.w, g.h);
      expect(g.boxes).toEqual(section);
      expect(g.hidden).toEqual([false, false, false]);
      expect(g.opacity).toEqual(["1", "1", "1"]);
      expect(await page.locator(".page h1").allTextContents()).toEqual(["Inbox"]);
      expect(await page.locator(".ov-ti.ov-on").allTextContents()).toEqual(["Inbox"]);

      // Inbox → Problems: main recalibrates, nothing swaps or moves.
      await page.getByRole("button", { name: "Problems", exact: true }).click();
      await settle(page);
      m = await marks(page);
      const recal = span(m, "main", "ov-recal");
      expect(recal).toBeGreaterThan(100);
      expect(recal).toBeLessThan(3000);
      expect(NAMES.some((f) => carried(m, f, "ov-swap"))).toBe(false);
      g = await geometry(page);
      expect(g.boxes).toEqual(section);
      expect(await page.locator(".page h1").allTextContents()).toEqual(["Problems"]);
      expect(await page.locator(".ov-path > span").textContent()).toBe("Tavik/problems");

      // Problems → home: identity swaps back, main fades out where it stands.
      await page.getByRole("button", { name: "← Home" }).click();
      await settle(page);
      m = await marks(page);
      for (const frame of ["id", "main"] as const) {
        const t = span(m, frame, "ov-swap");
        expect(t, `${frame} swap`).toBeGreaterThan(250);
        expect(t, `${frame} swap`).toBeLessThan(3000);
      }
      g = await geometry(page);
      expect(g.boxes.id).toEqual(home.id);
      expect(g.boxes.nav).toEqual(home.nav);
      expect(g.boxes.main).toEqual(section.main);
      expect(g.hidden).toEqual([false, false, true]);
      expect(await page.locator(".ov-ti.ov-on").count()).toBe(0);
      expect(new URL(page.url()).hash).toBe("");
    } finally {
      await page.context().close();
    }
  });

  test("a fragment naming a section opens it at start", async () => {
    const page = await openApp("/#timers");
    try {
      const g = await geometry(page);
      expect(g.boxes).toEqual(sectionLayout(g.w, g.h));
      expect(await page.locator(".page h1").allTextContents()).toEqual(["Timers"]);
    } finally {
      await page.context().close();
    }
  });

  test("a window resize keeps ov-still on until it stops, and the frames follow the new size", async () => {
    const page = await openApp("/#cloud");
    try {
      await page.setViewportSize({ width: 900, height: 600 });
      await page.waitForSelector(".ov-desk.ov-still", { timeout: 2000 });
      await settle(page);
      const g = await geometry(page);
      expect(g.w).toBeLessThan(900);
      expect(g.boxes).toEqual(sectionLayout(g.w, g.h));
    } finally {
      await page.context().close();
    }
  });
});
