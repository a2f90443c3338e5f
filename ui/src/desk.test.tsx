import { act, render } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DESK_GAP, Desk, identity, type DeskLayout, type Rect } from "./desk";
import { installResizeObserver, observing, resize } from "./testing/resizeObserver";

interface Panel {
  rect: Rect | null;
  kind: string;
  key?: string;
  text: string;
}

// The layout the desk sees; tests edit it and then re-render or resize.
let panels: Record<string, Panel>;
let calls: [number, number, number][];

const layout: DeskLayout = (w, h, gap) => {
  calls.push([w, h, gap]);
  // fresh nodes on every call, as a real layout builds them
  return new Map(Object.entries(panels).map(([name, p]) => [name, { ...p, node: <p>{p.text}</p> }]));
};

function mountDesk() {
  const view = render(<Desk layout={layout} />, { wrapper: StrictMode });
  const desk = view.container.querySelector(".ov-desk")!;
  const frame = (i = 0) => desk.querySelectorAll("section")[i] as HTMLElement;
  return {
    ...view,
    desk,
    frame,
    text: (i = 0) => frame(i).querySelector(".ov-body")!.textContent,
    classes: (i = 0) => frame(i).className,
    box: (i = 0) => {
      const s = frame(i).style;
      return [s.left, s.top, s.width, s.height];
    },
    /** A re-render of the desk with the current panels, as a parent update would cause. */
    update: () => view.rerender(<Desk layout={(w, h, g) => layout(w, h, g)} />),
    resizeTo: (w: number, h: number) => act(() => resize(desk, w, h)),
  };
}

const tick = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers();
  installResizeObserver();
  calls = [];
  panels = { a: { rect: [10, 20, 300, 200], kind: "home", text: "home" } };
});

afterEach(() => {
  vi.useRealTimers();
});

describe("measuring", () => {
  it("has no frames before the first size report, then lays out the measured size", () => {
    const d = mountDesk();
    expect(d.container.firstElementChild!.className).toBe("ov-deskwrap");
    expect(d.desk.className).toBe("ov-desk ov-still");
    expect(d.container.querySelector("section")).toBeNull();
    expect(calls).toEqual([]);
    d.resizeTo(1000, 600);
    expect(calls.at(-1)).toEqual([1000, 600, DESK_GAP]);
    expect(d.frame()).toBeDefined();
    expect(d.desk.classList.contains("ov-still")).toBe(true);
  });

  it("keeps ov-still through a burst of reports and drops it 80 ms after the last", () => {
    const d = mountDesk();
    d.resizeTo(1000, 600);
    tick(50);
    d.resizeTo(990, 600);
    tick(50);
    d.resizeTo(980, 600);
    tick(79);
    expect(d.desk.className).toBe("ov-desk ov-still");
    tick(1);
    expect(d.desk.className).toBe("ov-desk");
    d.resizeTo(970, 600);
    expect(d.desk.className).toBe("ov-desk ov-still");
    expect(calls.at(-1)).toEqual([970, 600, DESK_GAP]);
    tick(80);
    expect(d.desk.className).toBe("ov-desk");
  });

  it("stops observing and leaves no timer behind on unmount", () => {
    panels.a.kind = "page";
    panels.b = { rect: [0, 0, 10, 10], kind: "small", text: "b" };
    const d = mountDesk();
    d.resizeTo(1000, 600);
    panels.a.key = "x"; // recal pending
    panels.b.kind = "home"; // swap pending
    d.update();
    expect(d.classes(0)).toContain("ov-recal");
    expect(d.classes(1)).toContain("ov-swap");
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    d.unmount();
    expect(vi.getTimerCount()).toBe(0);
    expect(observing()).toBe(0);
  });
});

describe("placing a frame", () => {
  it("renders the frame markup", () => {
    const d = mountDesk();
    d.resizeTo(1000, 600);
    const f = d.frame();
    expect(f.className).toBe("ov-win framed");
    expect([...f.children].map((c) => `${c.tagName}.${c.className}`)).toEqual(["SPAN.corners", "DIV.ov-body"]);
    expect(f.firstElementChild!.childNodes).toHaveLength(0);
    expect(d.box()).toEqual(["10px", "20px", "300px", "200px"]);
  });

  it.each([
    [[-5, -7, -10, 40] as Rect, ["-5px", "-7px", "0px", "40px"]],
    [[3, 4, 50, -1] as Rect, ["3px", "4px", "50px", "0px"]],
  ])("clamps negative sizes but not positions: %j", (rect, box) => {
    panels.a.rect = rect;
    const d = mountDesk();
    d.resizeTo(1000, 600);
    expect(d.box()).toEqual(box);
  });

  it("a first rect of null sits hidden at 0,0,0,0; later rects place it; null again hides it in place", () => {
    panels.a.rect = null;
    const d = mountDesk();
    d.resizeTo(1000, 600);
    expect(d.classes()).toBe("ov-win framed ov-hidden");
    expect(d.box()).toEqual(["0px", "0px", "0px", "0px"]);
    panels.a.rect = [248, 0, 752, 600];
    d.update();
    expect(d.classes()).toBe("ov-win framed");
    expect(d.box()).toEqual(["248px", "0px", "752px", "600px"]);
    panels.a.rect = null;
    d.update();
    expect(d.classes()).toBe("ov-win framed ov-hidden");
    expect(d.box()).toEqual(["248px", "0px", "752px", "600px"]);
  });

  it("keeps each frame by panel name and drops a vanished name at once", () => {
    panels.b = { rect: [0, 0, 5, 5], kind: "tree", text: "tree" };
    const d = mountDesk();
    d.resizeTo(1000, 600);
    const [a, b] = [d.frame(0), d.frame(1)];
    panels = { b: panels.b, a: { ...panels.a, rect: [1, 2, 3, 4] } };
    d.update();
    expect(d.frame(0)).toBe(b);
    expect(d.frame(1)).toBe(a);
    expect(d.box(1)).toEqual(["1px", "2px", "3px", "4px"]);
    delete panels.a;
    d.update();
    expect(d.desk.querySelectorAll("section")).toHaveLength(1);
    expect(d.frame(0)).toBe(b);
  });
});

describe("evaluating content", () => {
  it("same identity: new content at once, no class", () => {
    const d = mountDesk();
    d.resizeTo(1000, 600);
    panels.a.text = "home, highlighted";
    d.update();
    expect(d.text()).toBe("home, highlighted");
    expect(d.classes()).toBe("ov-win framed");
    expect(vi.getTimerCount()).toBe(1); // only the still timer
  });

  it("same kind, other key: new content at once and ov-recal for 160 ms, not prolonged by a resize", () => {
    Object.assign(panels.a, { kind: "page", key: "inbox", text: "Inbox" });
    const d = mountDesk();
    d.resizeTo(1000, 600);
    Object.assign(panels.a, { key: "cloud", text: "Cloud" });
    d.update();
    expect(d.text()).toBe("Cloud");
    expect(d.classes()).toBe("ov-win framed ov-recal");
    tick(100);
    d.resizeTo(900, 600);
    expect(d.classes()).toBe("ov-win framed ov-recal");
    tick(59);
    expect(d.classes()).toBe("ov-win framed ov-recal");
    tick(1);
    expect(d.classes()).toBe("ov-win framed");
    expect(d.text()).toBe("Cloud");
  });

  it("a new recal within 160 ms starts the 160 ms again", () => {
    Object.assign(panels.a, { kind: "page", key: "inbox" });
    const d = mountDesk();
    d.resizeTo(1000, 600);
    panels.a.key = "cloud";
    d.update();
    tick(100);
    panels.a.key = "timers";
    d.update();
    tick(159);
    expect(d.classes()).toContain("ov-recal");
    tick(1);
    expect(d.classes()).toBe("ov-win framed");
  });

  it("another kind: old content under ov-swap until 390 ms after the desk's last render", () => {
    const d = mountDesk();
    d.resizeTo(1000, 600);
    tick(80);
    Object.assign(panels.a, { kind: "small", text: "small" });
    d.update();
    expect(d.text()).toBe("home");
    expect(d.classes()).toBe("ov-win framed ov-swap");
    tick(389);
    expect(d.text()).toBe("home");
    tick(1);
    expect(d.text()).toBe("small");
    expect(d.classes()).toBe("ov-win framed");
  });

  it("a resize during a swap postpones the switch to 390 ms after the desk's last render", () => {
    const d = mountDesk();
    d.resizeTo(1000, 600);
    tick(80);
    Object.assign(panels.a, { kind: "small", text: "small" });
    d.update();
    tick(300);
    panels.a.text = "small, newer";
    // renders at 300 (the report) and at 380 (ov-still going): the switch is due at 770
    d.resizeTo(900, 600);
    tick(80);
    expect(d.desk.className).toBe("ov-desk");
    tick(389);
    expect(d.text()).toBe("home");
    expect(d.classes()).toBe("ov-win framed ov-swap");
    tick(1);
    expect(d.text()).toBe("small, newer");
    expect(d.classes()).toBe("ov-win framed");
  });

  it("a swap keeps showing the newest content of the old identity", () => {
    const d = mountDesk();
    d.resizeTo(1000, 600);
    panels.a.text = "home, updated";
    d.update();
    Object.assign(panels.a, { kind: "small", text: "small" });
    d.update();
    expect(d.classes()).toBe("ov-win framed ov-swap");
    expect(d.text()).toBe("home, updated");
    tick(390);
    expect(d.text()).toBe("small");
  });

  it("the frame moves at once even while its content is swapping", () => {
    const d = mountDesk();
    d.resizeTo(1000, 600);
    Object.assign(panels.a, { kind: "small", rect: [0, 0, 236, 132] });
    d.update();
    expect(d.classes()).toContain("ov-swap");
    expect(d.box()).toEqual(["0px", "0px", "236px", "132px"]);
  });

  it("a swap back to the shown identity is abandoned at once and never completes", () => {
    Object.assign(panels.a, { kind: "small", text: "small" });
    const d = mountDesk();
    d.resizeTo(1000, 600);
    Object.assign(panels.a, { kind: "home", text: "home" });
    d.update();
    tick(200);
    Object.assign(panels.a, { kind: "small", text: "small again" });
    d.update();
    expect(d.classes()).toBe("ov-win framed");
    expect(d.text()).toBe("small again");
    tick(1000);
    expect(d.text()).toBe("small again");
    expect(d.classes()).toBe("ov-win framed");
  });

  it("a pending swap turns into a recal when the shown kind comes back with another key", () => {
    Object.assign(panels.a, { kind: "page", key: "inbox", text: "Inbox" });
    const d = mountDesk();
    d.resizeTo(1000, 600);
    Object.assign(panels.a, { kind: "none", key: undefined, text: "" });
    d.update();
    expect(d.classes()).toBe("ov-win framed ov-swap");
    Object.assign(panels.a, { kind: "page", key: "cloud", text: "Cloud" });
    d.update();
    expect(d.classes()).toBe("ov-win framed ov-recal");
    expect(d.text()).toBe("Cloud");
    tick(160);
    expect(d.classes()).toBe("ov-win framed");
    tick(1000);
    expect(d.text()).toBe("Cloud");
  });

  it("a swap starting during a recal takes the class over", () => {
    Object.assign(panels.a, { kind: "page", key: "inbox", text: "Inbox" });
    const d = mountDesk();
    d.resizeTo(1000, 600);
    Object.assign(panels.a, { key: "cloud", text: "Cloud" });
    d.update();
    tick(100);
    Object.assign(panels.a, { kind: "none", key: undefined, text: "none" });
    d.update();
    expect(d.classes()).toBe("ov-win framed ov-swap");
    tick(100); // past the recal's own 160 ms
    expect(d.classes()).toBe("ov-win framed ov-swap");
    expect(d.text()).toBe("Cloud");
    tick(290);
    expect(d.classes()).toBe("ov-win framed");
    expect(d.text()).toBe("none");
  });
});

describe("identity", () => {
  it.each([
    [{ kind: "page", key: "inbox" }, "page|inbox"],
    [{ kind: "home" }, "home|"],
    [{ kind: "home", key: "" }, "home|"],
  ])("%j → %s", (panel, id) => {
    expect(identity(panel)).toBe(id);
  });
});
