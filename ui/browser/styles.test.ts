// The stylesheet in Chromium: tokens per theme, frames and their corners, the overlay,
// reduced motion, the theme knob, the circle's looks, font subsets on demand, selection.
// Runs on the built page; the font checks use the kit's empty fixture page.
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import type { Browser, BrowserContextOptions, Page } from "playwright-core";
import { IN_SHELL, launch, openPage, serve, type Served } from "./harness";
import { buildKit } from "../kit/build";
import { decodePng, distance, hex, type Picture, type Rgb } from "../kit/probe";

// The machine is shared with builds; pages can be slow to come up.
vi.setConfig({ testTimeout: 90_000 });

let browser: Browser;
let app: Served;
let kitDir: string;
const pages: Page[] = [];

beforeAll(async () => {
  [app, browser, kitDir] = await Promise.all([serve(), launch(), buildKit()]);
});

afterEach(async () => {
  await Promise.all(pages.splice(0).map((p) => p.context().close()));
});

afterAll(async () => {
  await browser?.close();
  await app?.close();
});

async function open(path: string, options: BrowserContextOptions = {}, init?: string): Promise<Page> {
  const page = await openPage(browser, app.url + path, options, init);
  pages.push(page);
  return page;
}

/** Waits until the desk has measured itself and nothing is moving. */
async function settle(page: Page): Promise<void> {
  await page.waitForSelector(".ov-desk:not(.ov-still) .ov-win");
  await page.waitForFunction(() => document.getAnimations().length === 0);
}

async function setTheme(page: Page, theme: string | null): Promise<void> {
  await page.evaluate((value) => {
    if (value === null) document.documentElement.removeAttribute("data-theme");
    else document.documentElement.setAttribute("data-theme", value);
  }, theme);
}

async function shot(page: Page): Promise<Picture> {
  return decodePng(await page.screenshot({ type: "png" }));
}

describe("theme tokens", () => {
  const PAPER = {
    "--bg": "#dcd6c6",
    "--surface": "#e5e0d3",
    "--line": "#9d947f",
    "--accent": "oklch(52% .14 40)",
    "--on": "#2a251f",
    "--scan": "#2b282208",
    "--switch-bg": "#0d0c0c",
    "--switch-knob": "#c23a2b",
  };
  const DARK = {
    "--bg": "#0d0c0c",
    "--surface": "#121110",
    "--line": "#4a4340",
    "--accent": "#c23a2b",
    "--on": "#e5e0d3",
    "--scan": "#0000002e",
    "--switch-bg": "#e5e0d3",
    "--switch-knob": "oklch(52% .14 40)",
  };
  // Shared by both themes; the application block's values win over the base block's.
  const COMMON = {
    "--body": '"Inter Variable", "Inter", "Segoe UI", Arial, sans-serif',
    "--display": '"Newsreader Variable", "Newsreader", Georgia, serif',
    "--mono": '"JetBrains Mono Variable", "JetBrains Mono", Consolas, monospace',
    "--title": '300 32px/1.1 "Inter Variable", "Inter", "Segoe UI", Arial, sans-serif',
    "--role-2": "oklch(60% .13 70)",
    "--corner": "7px",
    "--ease": "cubic-bezier(.7,0,.2,1)",
    "--gap": "12px",
    "--taskbar": "40px",
  };
  const cases: [string, string | null, Record<string, string>, { bg: string; link: string }][] = [
    ["no attribute", null, PAPER, { bg: "rgb(220, 214, 198)", link: "oklch(0.52 0.14 40)" }],
    ['"paper"', "paper", PAPER, { bg: "rgb(220, 214, 198)", link: "oklch(0.52 0.14 40)" }],
    ['"Dark" (case differs)', "Dark", PAPER, { bg: "rgb(220, 214, 198)", link: "oklch(0.52 0.14 40)" }],
    ['"dark"', "dark", DARK, { bg: "rgb(13, 12, 12)", link: "rgb(194, 58, 43)" }],
  ];

  let page: Page;
  beforeAll(async () => {
    page = await openPage(browser, app.url + "/");
    await settle(page);
  });
  afterAll(async () => {
    await page?.context().close();
  });

  test.each(cases)("data-theme %s", async (_name, theme, expected, resolved) => {
    await setTheme(page, theme);
    const names = Object.keys({ ...expected, ...COMMON });
    const got = await page.evaluate((list) => {
      const style = getComputedStyle(document.documentElement);
      const link = document.createElement("a");
      link.href = "#x";
      document.body.append(link);
      const out: Record<string, string> = {};
      for (const name of list) out[name] = style.getPropertyValue(name).trim();
      out.bodyBg = getComputedStyle(document.body).backgroundColor;
      out.link = getComputedStyle(link).color;
      return out;
    }, names);
    for (const [name, value] of Object.entries({ ...expected, ...COMMON })) expect(got[name], name).toBe(value);
    expect(got.bodyBg).toBe(resolved.bg);
    // The paper accent is still an OKLCH colour once resolved, not a converted sRGB value.
    expect(got.link).toBe(resolved.link);
  });
});

describe("frames", () => {
  test("corner squares protrude 3.5px at every corner and stay above scrolled content", async () => {
    const page = await open("/#inbox");
    await settle(page);
    // Fill the navigation frame's content with one colour and scroll it.
    const { rect, geometry } = await page.evaluate(() => {
      const frame = document.querySelectorAll<HTMLElement>(".ov-win")[1];
      const body = frame.querySelector<HTMLElement>(".ov-body")!;
      const filler = document.createElement("div");
      filler.style.cssText = "height: 3000px; background: #00ff00";
      body.append(filler);
      body.scrollTop = 1000;
      const corners = frame.querySelector(".corners")!;
      const px = (v: string) => parseFloat(v);
      const border = px(getComputedStyle(frame).borderTopWidth);
      // Distance a square reaches beyond the frame's outer edge on each axis.
      const reach = (el: Element, pseudo: string, xSide: "left" | "right", ySide: "top" | "bottom") => {
        const s = getComputedStyle(el, pseudo);
        return { x: -px(s[xSide]) - border, y: -px(s[ySide]) - border, size: [px(s.width), px(s.height)], z: s.zIndex, pointer: s.pointerEvents };
      };
      return {
        rect: frame.getBoundingClientRect().toJSON() as DOMRect,
        geometry: [
          reach(frame, "::before", "left", "top"),
          reach(corners, "::before", "right", "top"),
          reach(corners, "::after", "left", "bottom"),
          reach(frame, "::after", "right", "bottom"),
        ],
      };
    });
    for (const g of geometry) expect(g).toEqual({ x: 3.5, y: 3.5, size: [7, 7], z: "1", pointer: "none" });

    // What is drawn: half-pixel positions snap to whole pixels, so a square reaches 3 or 4
    // pixels out and 3 or 4 in; the content shows right past it.
    const picture = await shot(page);
    const line = hex("#9d947f");
    const green: Rgb = [0, 255, 0];
    const near = (x: number, y: number, colour: Rgb) => distance(picture.rgb(x, y), colour) < 24;
    // Pixel columns/rows counted from an edge: outward n (n >= 1) and inward n (n >= 1).
    const at = (edge: number, outward: -1 | 1) => ({
      out: (n: number) => (outward < 0 ? edge - n : edge + n - 1),
      in: (n: number) => (outward < 0 ? edge + n - 1 : edge - n),
    });
    const corners: [string, number, -1 | 1, number, -1 | 1][] = [
      ["top-left", rect.left, -1, rect.top, -1],
      ["top-right", rect.right, 1, rect.top, -1],
      ["bottom-left", rect.left, -1, rect.bottom, 1],
      ["bottom-right", rect.right, 1, rect.bottom, 1],
    ];
    for (const [name, ex, dx, ey, dy] of corners) {
      const x = at(ex, dx);
      const y = at(ey, dy);
      expect([near(x.out(3), y.out(3), line), near(x.out(3), y.in(3), line), near(x.in(3), y.out(3), line)], `${name} square`).toEqual([true, true, true]);
      expect([near(x.out(5), y.out(3), line), near(x.out(3), y.out(5), line)], `${name} reaches no further`).toEqual([false, false]);
      expect(near(x.in(3), y.in(3), line), `${name} above the content`).toBe(true);
      expect([near(x.in(5), y.in(3), green), near(x.in(3), y.in(5), green)], `${name} content beside it`).toEqual([true, true]);
    }
  });

  test("reduced motion: frames and their content change at once", async () => {
    const measure = async (reduce: boolean) => {
      const page = await open("/", { reducedMotion: reduce ? "reduce" : "no-preference" });
      await settle(page);
      // Click and read within one task of the page, so nothing can finish in between.
      return page.evaluate(async () => {
        const inbox = [...document.querySelectorAll<HTMLElement>(".ov-ti")].find((b) => b.textContent === "Inbox")!;
        inbox.click();
        await new Promise((done) => setTimeout(done, 0));
        const [id, , main] = document.querySelectorAll<HTMLElement>(".ov-win");
        const moving = document
          .getAnimations()
          .filter((a) => a instanceof CSSTransition && (a.effect as KeyframeEffect).target?.closest(".ov-win"))
          .map((a) => (a as CSSTransition).transitionProperty);
        return {
          idWidth: id.getBoundingClientRect().width,
          idContent: Number(getComputedStyle(id.querySelector(".ov-body")!).opacity),
          mainOpacity: Number(getComputedStyle(main).opacity),
          moving: [...new Set(moving)].sort(),
        };
      });
    };
    const still = await measure(true);
    expect(still).toEqual({ idWidth: 236, idContent: 0, mainOpacity: 1, moving: [] });
    // The same click without the preference sets everything gliding.
    const moving = await measure(false);
    expect(moving.idWidth).toBeGreaterThan(236);
    expect(moving.idContent).toBeGreaterThan(0);
    expect(moving.mainOpacity).toBeLessThan(1);
    expect(moving.moving).toEqual(expect.arrayContaining(["height", "left", "opacity", "top", "transform", "width"]));
  });

  test("a hidden frame lets presses reach what lies beneath it", async () => {
    const page = await open("/#inbox");
    await settle(page);
    // A button on the desk behind the page frame, then what a press at its centre finds.
    const hit = (hide: boolean) =>
      page.evaluate((hidden) => {
        const main = document.querySelectorAll<HTMLElement>(".ov-win")[2];
        let under = document.getElementById("under");
        if (!under) {
          under = document.createElement("button");
          under.id = "under";
          under.style.cssText = `position: absolute; left: ${main.style.left}; top: 0; width: 100px; height: 100px`;
          document.querySelector(".ov-desk")!.prepend(under);
        }
        main.classList.toggle("ov-hidden", hidden);
        const r = under.getBoundingClientRect();
        return document.elementFromPoint(r.x + 50, r.y + 50)?.id === "under";
      }, hide);
    expect(await hit(false)).toBe(false);
    expect(await hit(true)).toBe(true);
  });

  test("a recalibrating frame's border fades to the accent; its corner squares keep the line colour", async () => {
    const page = await open("/#inbox");
    await settle(page);
    const border = () =>
      page.evaluate(() => {
        const main = document.querySelectorAll(".ov-win")[2];
        return [getComputedStyle(main).borderTopColor, getComputedStyle(main, "::before").backgroundColor];
      });
    await page.evaluate(() => document.querySelectorAll(".ov-win")[2].classList.add("ov-recal"));
    expect((await border())[0]).not.toBe("oklch(0.52 0.14 40)"); // fading over .2s, not there at once
    await expect.poll(border).toEqual(["oklch(0.52 0.14 40)", "rgb(157, 148, 127)"]);
  });
});

describe("chrome", () => {
  test("title bar 36px, status bar 28px with items 22px apart; a press on the product mark reaches the bar", async () => {
    const page = await open("/");
    await settle(page);
    const got = await page.evaluate(() => {
      const bar = document.querySelector(".ov-bar")!;
      const status = document.querySelector(".ov-status")!;
      const items = [...status.querySelectorAll(":scope > span")].slice(1).map((s) => s.getBoundingClientRect());
      const mark = document.querySelector(".ov-appid")!.getBoundingClientRect();
      const hit = document.elementFromPoint(mark.x + mark.width / 2, mark.y + mark.height / 2);
      return {
        bar: bar.getBoundingClientRect().height,
        status: status.getBoundingClientRect().height,
        statusFont: getComputedStyle(status).fontSize,
        gaps: items.slice(1).map((r, i) => Math.round(r.left - items[i].right)),
        hit: hit === bar,
      };
    });
    expect(got).toEqual({ bar: 36, status: 28, statusFont: "10.5px", gaps: [22, 22], hit: true });
  });

  test("the three window-control glyphs share size, stroke weight and centre line", async () => {
    const page = await open("/", {}, IN_SHELL);
    await settle(page);
    const buttons = await page.locator(".ov-wc button").evaluateAll((list) =>
      list.map((b) => b.getBoundingClientRect().toJSON() as { x: number; y: number; width: number; height: number }),
    );
    expect(buttons).toHaveLength(3);
    const picture = await shot(page);
    const bar = picture.rgb(Math.round(buttons[0].x) - 20, 2);
    // Ink: how far each pixel is from the bar's colour, 0 to 1 (the scan lines stay below the cut).
    const glyphs = buttons.map((b) => {
      let [x0, y0, x1, y1, mass] = [Infinity, Infinity, -Infinity, -Infinity, 0];
      for (let y = Math.round(b.y) + 4; y < Math.round(b.y + b.height) - 4; y++) {
        for (let x = Math.round(b.x) + 4; x < Math.round(b.x + b.width) - 4; x++) {
          const ink = distance(picture.rgb(x, y), bar) / distance(hex("#6b6152"), bar);
          if (ink < 0.25) continue;
          mass += ink;
          [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
        }
      }
      return { width: x1 - x0 + 1, height: y1 - y0 + 1, middle: (y0 + y1 + 1) / 2 - b.y, mass };
    });
    const [dash, square, cross] = glyphs;
    expect([dash.width, square.width, square.height, cross.width, cross.height]).toEqual(Array(5).fill(square.width));
    expect(square.width).toBeGreaterThanOrEqual(9);
    expect(dash.height).toBe(1);
    expect([dash.middle, square.middle, cross.middle]).toEqual(Array(3).fill(square.middle));
    // Ink per pixel of stroke length: a dash, four sides, two diagonals.
    const weights = [dash.mass / dash.width, square.mass / (4 * square.width - 4), cross.mass / (2 * Math.SQRT2 * cross.width)];
    for (const w of weights) expect(w / weights[0], JSON.stringify(weights)).toBeGreaterThan(0.8);
    for (const w of weights) expect(w / weights[0], JSON.stringify(weights)).toBeLessThan(1.25);
  });

  test("a long path is cut with an ellipsis before the home button; the path bar stays on top while the page scrolls", async () => {
    const page = await open("/#inbox");
    await settle(page);
    const got = await page.evaluate(() => {
      const main = document.querySelectorAll<HTMLElement>(".ov-win")[2];
      const body = main.querySelector<HTMLElement>(".ov-body")!;
      const path = body.querySelector<HTMLElement>(".ov-path > span")!;
      path.textContent = "Tavik/" + "a-very-long-section-name/".repeat(40);
      const filler = document.createElement("div");
      filler.style.height = "3000px";
      body.append(filler);
      body.scrollTop = 400;
      const home = body.querySelector(".ov-path button")!.getBoundingClientRect();
      const bar = body.querySelector(".ov-path")!.getBoundingClientRect();
      const frame = main.getBoundingClientRect();
      return {
        cut: path.scrollWidth > path.clientWidth && getComputedStyle(path).textOverflow === "ellipsis",
        homeInside: home.right <= frame.right && home.left > frame.left + 100,
        barTop: bar.top - (frame.top + 1),
        scrolled: body.scrollTop,
      };
    });
    expect(got).toEqual({ cut: true, homeInside: true, barTop: 0, scrolled: 400 });
  });
});

describe("scan-line overlay", () => {
  test("takes no pointer events: a press on a tree item beneath it opens the section", async () => {
    const page = await open("/");
    await settle(page);
    const overlay = await page.evaluate(() => {
      const s = getComputedStyle(document.body, "::after");
      return { pointer: s.pointerEvents, position: s.position, z: s.zIndex, content: s.content };
    });
    expect(overlay).toEqual({ pointer: "none", position: "fixed", z: "2147483647", content: '""' });
    const item = page.getByRole("button", { name: "Timers" });
    const box = (await item.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await expect.poll(() => item.getAttribute("class")).toContain("ov-on");
  });

  test("draws one line of the scan colour every 3 pixels", async () => {
    const page = await open("/");
    await settle(page);
    await page.getByRole("button", { name: "Theme" }).click(); // dark: the switch is light, the lines dark
    await page.waitForFunction(() => document.getAnimations().length === 0);
    const sw = (await page.locator(".ov-switch").boundingBox())!;
    const picture = await shot(page);
    const x = Math.round(sw.x + sw.width / 2);
    const rows: number[] = [];
    for (let y = Math.ceil(sw.y) + 1; y < Math.floor(sw.y + sw.height) - 1; y++) rows.push(picture.rgb(x, y)[0]);
    const surface = hex("#e5e0d3")[0];
    const darkened = Math.round(surface * (1 - 46 / 255)); // black at alpha 46/255
    const kinds = rows.map((r) => (Math.abs(r - surface) <= 3 ? "." : Math.abs(r - darkened) <= 3 ? "#" : "?"));
    const text = kinds.join("");
    expect(text).not.toContain("?");
    expect(text).toMatch(/^\.{0,2}(#\.\.)+#?\.{0,2}$/);
  });
});

describe("theme switch knob", () => {
  test("sits 2px from the left of its outline in paper and 20px in dark", async () => {
    const page = await open("/");
    await settle(page);
    const knobLeft = () =>
      page.evaluate(() => {
        const knob = document.querySelector(".ov-knob")!;
        return getComputedStyle(knob, "::after").left;
      });
    expect(await knobLeft()).toBe("2px");
    await page.getByRole("button", { name: "Theme" }).click();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    await expect.poll(knobLeft).toBe("20px");
    await page.getByRole("button", { name: "Theme" }).click();
    await expect.poll(knobLeft).toBe("2px");
  });
});

describe("circle window", () => {
  const looks: [string, string, { opacity: string; bg: string; border: string; outline: string }][] = [
    ["at rest", "", { opacity: "0.3", bg: "rgb(229, 224, 211)", border: "rgb(157, 148, 127)", outline: "none" }],
    ["open", "open", { opacity: "0.3", bg: "rgb(42, 37, 31)", border: "rgb(157, 148, 127)", outline: "none" }],
    ["called", "called", { opacity: "1", bg: "rgb(229, 224, 211)", border: "oklch(0.52 0.14 40)", outline: "solid" }],
  ];
  test.each(looks)("%s", async (_name, flags, want) => {
    const page = await open(`/?circle=${flags}`);
    await page.waitForSelector(".ov-circle");
    await page.waitForFunction(() => document.getAnimations().length === 0);
    const got = await page.evaluate(() => {
      const bubble = document.querySelector(".ov-circle")!;
      const s = getComputedStyle(bubble);
      const rect = bubble.getBoundingClientRect();
      return {
        look: { opacity: s.opacity, bg: s.backgroundColor, border: s.borderTopColor, outline: s.outlineStyle },
        rect: [rect.x, rect.y, rect.width, rect.height],
        page: [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor],
        overlay: getComputedStyle(document.body, "::after").display,
      };
    });
    expect(got.look).toEqual(want);
    expect(got.rect).toEqual([4, 4, 56, 56]);
    expect(got.page).toEqual(["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
    expect(got.overlay).toBe("none");
  });
});

describe("text selection", () => {
  test("dragging across the page's text selects nothing", async () => {
    const page = await open("/");
    await settle(page);
    const from = (await page.locator(".ov-name-big").boundingBox())!;
    const to = (await page.locator(".ov-home .ov-meta").boundingBox())!;
    const drag = async () => {
      await page.evaluate(() => getSelection()?.removeAllRanges());
      await page.mouse.move(from.x + 2, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(to.x + to.width - 2, to.y + to.height / 2, { steps: 8 });
      await page.mouse.up();
      return page.evaluate(() => getSelection()?.toString() ?? "");
    };
    expect(await drag()).toBe("");
    // The same gesture does select once the page allows it, so the check above can fail.
    await page.evaluate(() => document.body.style.setProperty("user-select", "text"));
    expect(await drag()).toMatch(/tavik/i);
  });
});

describe("font subsets", () => {
  let fonts: Served;
  beforeAll(async () => {
    fonts = await serve(kitDir);
  });
  afterAll(async () => {
    await fonts?.close();
  });

  test("each subset is fetched once, only when a character of its range is shown", async () => {
    const page = await openPage(browser, `${fonts.url}/fonts.html`);
    pages.push(page);
    const fetched = () => fonts.requests.filter((p) => p.endsWith(".woff2")).map((p) => p.replace(/^\/assets\/|-[\w-]{8}\.woff2$/g, ""));
    const show = async (text: string, family: string, style = "normal") => {
      await page.evaluate(
        async ([t, f, s]) => {
          const el = document.createElement("p");
          el.textContent = t;
          el.style.fontFamily = f;
          el.style.fontStyle = s;
          document.getElementById("root")!.append(el);
          void el.offsetWidth;
          await document.fonts.ready;
        },
        [text, family, style],
      );
    };
    await page.evaluate(async () => {
      await document.fonts.ready;
    });
    expect(fetched()).toEqual([]);

    await show("Hello", "var(--body)");
    expect(fetched()).toEqual(["inter-latin-wght-normal"]);
    await show("Привет", "var(--body)");
    expect(fetched()).toEqual(["inter-latin-wght-normal", "inter-cyrillic-wght-normal"]);
    await show("Hello again, привет", "var(--body)");
    expect(fetched()).toHaveLength(2);

    // Newsreader has no Greek: only its latin face comes (the line's space needs it), no Greek file.
    await show("αβγ", "var(--display)");
    expect(fetched().slice(2)).toEqual(["newsreader-latin-wght-normal"]);
    await show("Quoted", "var(--display)", "italic");
    expect(fetched().slice(3)).toEqual(["newsreader-latin-wght-italic"]);

    // The monospace Cyrillic-extended face travels inside the stylesheet: no request at all.
    await show("code", "var(--mono)");
    expect(fetched().slice(4)).toEqual(["jetbrains-mono-latin-wght-normal"]);
    await show("Ѡѣ", "var(--mono)");
    expect(fetched()).toHaveLength(5);
    const inline = await page.evaluate(() => {
      const face = [...document.fonts].find(
        (f) => f.family.includes("JetBrains Mono Variable") && /U\+0*460-0*52F/i.test(f.unicodeRange),
      );
      return face?.status;
    });
    expect(inline).toBe("loaded");
  });
});
