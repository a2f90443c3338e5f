// Motion in Chromium: the transitions each shell element declares, with and without reduced
// motion; what actually runs when a section opens; frames that jump while the desk is still.
import { describe, expect, test, vi } from "vitest";
import type { Page } from "playwright-core";
import { useBuiltPage } from "./harness";

vi.setConfig({ testTimeout: 90_000 });

const built = useBuiltPage();

const EASE = "cubic-bezier(0.7, 0, 0.2, 1)";

/** property → [duration, easing] */
type Transitions = Record<string, [string, string]>;

const FRAME: Transitions = {
  left: ["0.48s", EASE],
  top: ["0.48s", EASE],
  width: ["0.48s", EASE],
  height: ["0.48s", EASE],
  opacity: ["0.25s", "ease"],
  "border-color": ["0.2s", "ease"],
};
const CONTENT: Transitions = { opacity: ["0.15s", "ease"], transform: ["0.15s", "ease"] };
const SWITCH: Transitions = { background: ["0.45s", "ease"], color: ["0.45s", "ease"] };
const KNOB: Transitions = { left: ["0.35s", EASE] };
const BUBBLE: Transitions = { opacity: ["0.2s", "ease"], "border-color": ["0.2s", "ease"], background: ["0.2s", "ease"], color: ["0.2s", "ease"] };
const NONE: Transitions = {};

// [what, page, element, pseudo-element, without reduced motion, with it]
const TABLE: [string, string, string, string | null, Transitions, Transitions][] = [
  ["frame", "/#inbox", ".ov-win", null, FRAME, NONE],
  ["frame content", "/#inbox", ".ov-win > .ov-body", null, CONTENT, NONE],
  ["theme switch", "/#inbox", ".ov-switch", null, SWITCH, SWITCH],
  ["theme knob", "/#inbox", ".ov-knob", "::after", KNOB, KNOB],
  ["circle", "/?circle=open", ".ov-circle", null, BUBBLE, BUBBLE],
];

async function settled(path: string, reduce: boolean): Promise<Page> {
  const page = await built.open(path, { reducedMotion: reduce ? "reduce" : "no-preference" });
  await page.waitForFunction(
    () => document.querySelector(".ov-desk:not(.ov-still) .ov-win, .ov-circle") !== null && document.getAnimations().length === 0,
  );
  return page;
}

function declared(page: Page, selector: string, pseudo: string | null): Promise<Transitions> {
  return page.evaluate(
    ([sel, pse]) => {
      const s = getComputedStyle(document.querySelector(sel)!, pse);
      const list = (v: string) => v.split(/,\s*(?![^(]*\))/);
      const [props, durations, easings] = [s.transitionProperty, s.transitionDuration, s.transitionTimingFunction].map(list);
      if (props.length === 1 && (props[0] === "none" || durations[0] === "0s")) return {};
      return Object.fromEntries(props.map((p, i) => [p, [durations[i % durations.length], easings[i % easings.length]]]));
    },
    [selector, pseudo] as const,
  );
}

describe("declared transitions", () => {
  test.each(TABLE)("%s", async (_name, path, selector, pseudo, normal, reduced) => {
    for (const [reduce, expected] of [
      [false, normal],
      [true, reduced],
    ] as const) {
      const page = await settled(path, reduce);
      try {
        expect(await declared(page, selector, pseudo), reduce ? "reduced motion" : "no preference").toEqual(expected);
      } finally {
        await page.context().close();
      }
    }
  });
});

/**
 * Clicks Inbox (its tree item) or Theme (the switch) and, before the page can render a frame
 * so that nothing can finish in between, lists the transitions that started:
 * "frame part property" (or "switch property") → [ms, easing].
 */
function start(page: Page, what: "Inbox" | "Theme"): Promise<Record<string, [number, string]>> {
  return page.evaluate(async (label) => {
    const button = [...document.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === label)!;
    button.click();
    // React commits a click's update in a microtask queued by the click.
    await new Promise<void>((done) => queueMicrotask(done));
    const names = ["id", "nav", "main"];
    const frames = [...document.querySelectorAll(".ov-win")];
    const out: Record<string, [number, string]> = {};
    for (const a of document.getAnimations()) {
      if (!(a instanceof CSSTransition)) continue;
      const target = (a.effect as KeyframeEffect).target as Element;
      const frame = frames.indexOf(target.closest(".ov-win")!);
      const where = target.closest(".ov-switch") ? "switch" : `${names[frame]} ${target.classList.contains("ov-body") ? "content" : "frame"}`;
      const timing = a.effect!.getTiming();
      out[`${where} ${a.transitionProperty}`] = [Number(timing.duration), String(timing.easing)];
    }
    return out;
  }, what);
}

describe("what runs", () => {
  test("opening a section: the frames that change glide .48s on the easing, the main frame fades in .25s, swapped contents fade .15s", async () => {
    const page = await settled("/", false);
    try {
      const got = await start(page, "Inbox");
      const glide = [480, EASE];
      expect(got).toEqual({
        "id frame width": glide,
        "id frame height": glide,
        "nav frame left": glide,
        "nav frame top": glide,
        "nav frame width": glide,
        "nav frame height": glide,
        "main frame left": glide,
        "main frame width": glide,
        "main frame height": glide,
        "main frame opacity": [250, "ease"],
        "id content opacity": [150, "ease"],
        "id content transform": [150, "ease"],
        "main content opacity": [150, "ease"],
        "main content transform": [150, "ease"],
      });
    } finally {
      await page.context().close();
    }
  });

  test("under reduced motion nothing of the desk runs, but the theme switch still fades and its knob slides", async () => {
    const page = await settled("/", true);
    try {
      expect(await start(page, "Inbox")).toEqual({});
      await page.waitForSelector(".ov-page, .page");
      expect(await start(page, "Theme")).toEqual({
        "switch left": [350, EASE],
        "switch background-color": [450, "ease"],
        "switch color": [450, "ease"],
      });
    } finally {
      await page.context().close();
    }
  });

  test("while the desk is still a frame jumps to a new place; without it the frame glides", async () => {
    const page = await settled("/#inbox", false);
    try {
      const move = (still: boolean) =>
        page.evaluate((s) => {
          const desk = document.querySelector(".ov-desk")!;
          const frame = document.querySelectorAll<HTMLElement>(".ov-win")[2];
          desk.classList.toggle("ov-still", s);
          const from = frame.getBoundingClientRect().left;
          frame.style.left = `${parseFloat(frame.style.left) + (s ? 40 : -40)}px`;
          const moved = frame.getBoundingClientRect().left - from;
          const transitions = frame.getAnimations().map((a) => (a as CSSTransition).transitionProperty);
          return { moved, transitions };
        }, still);
      expect(await move(true)).toEqual({ moved: 40, transitions: [] });
      const gliding = await move(false);
      expect(gliding.transitions).toEqual(["left"]);
      expect(Math.abs(gliding.moved)).toBeLessThan(40);
    } finally {
      await page.context().close();
    }
  });
});
