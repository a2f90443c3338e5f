// The main window from the keyboard, in Chromium: the Tab order follows the reading order,
// every control shows a focus ring that can be seen (checked on the pixels, in both themes),
// the focus follows a change of section to the region it brings, and the tree answers the arrow keys.
// A stand-in shell bridge makes the page draw its window controls as in the real window.
import { describe, expect, test, vi } from "vitest";
import type { Page } from "playwright-core";
import { IN_SHELL, settle, useBuiltPage } from "./harness";
import { contrast, decodePng, distance, type Picture } from "../kit/probe";

vi.setConfig({ testTimeout: 90_000 });

const built = useBuiltPage();

async function openMain(path: string, theme: "paper" | "dark" = "paper"): Promise<Page> {
  const init = `${IN_SHELL}\ntry { localStorage.setItem("orvane.theme", ${JSON.stringify(theme)}); } catch {}`;
  const page = await built.open(path, {}, init);
  await settle(page);
  return page;
}

/** The focused element as a short name: its accessible label or text; a region by its heading. */
function active(page: Page): Promise<string> {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    const heading = el.getAttribute("aria-labelledby");
    if (heading) return `${el.getAttribute("role")}:${document.getElementById(heading)?.textContent}`;
    return `${el.tagName.toLowerCase()}:${el.getAttribute("aria-label") ?? el.textContent}`;
  });
}

async function tabOrder(page: Page, count: number): Promise<string[]> {
  const order: string[] = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press("Tab");
    order.push(await active(page));
  }
  return order;
}

const CONTROLS = ["button:Minimize", "button:Maximize", "button:Close"];
const TREE = ["Cloud", "Timers", "Inbox", "Problems", "Settings"].map((s) => `button:${s}`);

describe("Tab order", () => {
  test.each([
    ["home", "/", [...CONTROLS, "button:Theme", ...TREE]],
    // identity panel (top left), tree (below it), page (right)
    ["a section", "/#inbox", [...CONTROLS, "button:← Home", "button:Theme", ...TREE, "button:Home"]],
  ])("%s: title bar, then the panels in reading order, then out of the page", async (_name, path, expected) => {
    const page = await openMain(path);
    try {
      expect(await tabOrder(page, expected.length + 1)).toEqual([...expected, "body"]);
      await page.keyboard.press("Shift+Tab");
      expect(await active(page)).toBe(expected.at(-1));
    } finally {
      await page.context().close();
    }
  });
});

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * What focusing changed inside `box` (grown by `margin`): for each of the four sides,
 * the share of its length where some pixel within `depth` of that side changed; and the
 * lowest contrast between the old and the new colour found along those changed pixels.
 */
function ring(before: Picture, after: Picture, box: Box, margin = 3, depth = 12) {
  const x0 = Math.max(0, Math.floor(box.x) - margin);
  const y0 = Math.max(0, Math.floor(box.y) - margin);
  const x1 = Math.min(before.width, Math.ceil(box.x + box.width) + margin);
  const y1 = Math.min(before.height, Math.ceil(box.y + box.height) + margin);
  const changed = (x: number, y: number) => distance(before.rgb(x, y), after.rgb(x, y)) > 40;
  const ratios: number[] = [];
  const side = (length: number, at: (i: number, d: number) => [number, number]) => {
    let hit = 0;
    for (let i = 0; i < length; i++) {
      for (let d = 0; d < depth; d++) {
        const [x, y] = at(i, d);
        if (changed(x, y)) {
          ratios.push(contrast(before.rgb(x, y), after.rgb(x, y)));
          hit++;
          break;
        }
      }
    }
    return hit / length;
  };
  // The switch's cut corners take 10px off two corners: leave out up to 12px at each end.
  const ex = Math.min(12, Math.floor((x1 - x0) / 4));
  const ey = Math.min(12, Math.floor((y1 - y0) / 4));
  const w = x1 - x0 - 2 * ex;
  const h = y1 - y0 - 2 * ey;
  const sides = {
    top: side(w, (i, d) => [x0 + ex + i, y0 + d]),
    bottom: side(w, (i, d) => [x0 + ex + i, y1 - 1 - d]),
    left: side(h, (i, d) => [x0 + d, y0 + ey + i]),
    right: side(h, (i, d) => [x1 - 1 - d, y0 + ey + i]),
  };
  ratios.sort((a, b) => a - b);
  // The median, so that the ring's antialiased edge pixels do not decide.
  return { sides, contrast: ratios.length ? ratios[Math.floor(ratios.length / 2)] : 0 };
}

async function shot(page: Page): Promise<Picture> {
  return decodePng(await page.screenshot({ type: "png" }));
}

describe("focus rings", () => {
  test.each([
    ["home", "/", "paper"],
    ["home", "/", "dark"],
    ["a section", "/#inbox", "paper"],
    ["a section", "/#inbox", "dark"],
  ] as const)("%s, %s: every control shows a ring on all four sides, at 3:1 against what it covers", async (_name, path, theme) => {
    const page = await openMain(path, theme);
    try {
      await page.mouse.move(1099, 663);
      const unfocused = await shot(page);
      const seen: string[] = [];
      const failures: string[] = [];
      for (;;) {
        await page.keyboard.press("Tab");
        const name = await active(page);
        if (name === "body") break;
        seen.push(name);
        // The switch fades its colours; nothing else moves.
        await page.waitForFunction(() => document.getAnimations().length === 0);
        const box = await page.evaluate(() => document.activeElement!.getBoundingClientRect().toJSON() as Box);
        const got = ring(unfocused, await shot(page), box);
        const weak = Object.entries(got.sides).filter(([, share]) => share < 0.9);
        if (weak.length || got.contrast < 3) {
          failures.push(`${name}: sides ${JSON.stringify(got.sides)}, contrast ${got.contrast.toFixed(2)}`);
        }
      }
      expect(seen.length).toBeGreaterThan(8);
      expect(failures).toEqual([]);
    } finally {
      await page.context().close();
    }
  });
});

describe("focus after a change of section", () => {
  test.each([
    ["the small panel's ← Home", 4],
    ["the path bar's Home", 11],
  ])("%s: Enter takes the focus to the home region, drawn as before", async (_name, tabs) => {
    const page = await openMain("/#timers");
    try {
      for (let i = 0; i < tabs; i++) await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".ov-home");
      await settle(page);
      expect(await active(page)).toBe("region:Tavik");
      const got = await page.evaluate(() => {
        const el = document.activeElement!;
        return { cls: el.className, outline: getComputedStyle(el).outlineStyle };
      });
      expect(got).toEqual({ cls: "ov-pad ov-home", outline: "none" });
      // A landing place, not a tab stop: Tab goes on to the switch inside it.
      await page.keyboard.press("Tab");
      expect(await active(page)).toBe("button:Theme");
    } finally {
      await page.context().close();
    }
  });

  test("from the tree, the focus goes to the page it opens; Shift+Tab leads back through the path bar", async () => {
    const page = await openMain("/");
    try {
      await page.getByRole("button", { name: "Inbox" }).focus();
      await page.keyboard.press("Enter");
      await settle(page);
      expect(await active(page)).toBe("region:Inbox");
      await page.keyboard.press("Shift+Tab");
      expect(await active(page)).toBe("button:Home");
      await page.keyboard.press("Shift+Tab");
      expect(await active(page)).toBe("button:Settings");
    } finally {
      await page.context().close();
    }
  });
});

describe("navigation tree keys", () => {
  test("arrows, Home and End move along the items; Enter opens; Escape goes home", async () => {
    const page = await openMain("/");
    try {
      await page.getByRole("button", { name: "Cloud" }).focus();
      const keys: [string, string][] = [
        ["ArrowDown", "button:Timers"],
        ["ArrowDown", "button:Inbox"],
        ["ArrowUp", "button:Timers"],
        ["End", "button:Settings"],
        ["ArrowDown", "button:Settings"],
        ["Home", "button:Cloud"],
        ["ArrowUp", "button:Cloud"],
      ];
      for (const [key, expected] of keys) {
        await page.keyboard.press(key);
        expect(await active(page), key).toBe(expected);
      }
      expect(await page.locator(".ov-ti.ov-on").count()).toBe(0);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await settle(page);
      expect(await page.locator("[aria-current=page]").allTextContents()).toEqual(["Timers"]);
      await page.getByRole("button", { name: "Timers" }).focus();
      await page.keyboard.press("Escape");
      await settle(page);
      expect(await page.locator(".ov-home").count()).toBe(1);
      expect(await page.locator("[aria-current]").count()).toBe(0);
      expect(await active(page)).toBe("region:Tavik");
    } finally {
      await page.context().close();
    }
  });
});
