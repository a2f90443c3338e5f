import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Application } from "./app";
import { BASE_VERSION, SECTIONS, deskLayout, versionLine, type PanelContents } from "./sections";
import { DESK_GAP } from "./desk";
import { installShell, removeShell } from "./testing/fakeShell";
import { installResizeObserver, resize } from "./testing/resizeObserver";

const identity = { name: "Tavik", role: 2, version: "0.1.0" };

const blank: PanelContents = { home: () => null, small: () => null, tree: () => null, page: () => null };

function rects(width: number, height: number, section?: string) {
  const map = deskLayout(width, height, DESK_GAP, SECTIONS.find((s) => s.id === section), blank);
  return Object.fromEntries([...map].map(([name, panel]) => [name, [panel.rect, panel.kind, panel.key]]));
}

describe("data", () => {
  it("lists the five sections in order, id the lower-case label", () => {
    expect(SECTIONS.map((s) => s.label)).toEqual(["Cloud", "Timers", "Inbox", "Problems", "Settings"]);
    for (const s of SECTIONS) expect(s.id).toBe(s.label.toLowerCase());
  });

  it("shows the base version in short form in the version line", () => {
    expect(BASE_VERSION).toBe("1.2.0");
    expect(versionLine("0.1.0")).toBe("0.1.0 \u00b7 base 1.2");
  });
});

describe("layouts", () => {
  it.each([
    [
      "home, 1000 × 600",
      1000,
      600,
      undefined,
      { id: [[0, 0, 360, 600], "home", undefined], nav: [[372, 0, 628, 600], "tree", undefined], main: [null, "none", undefined] },
    ],
    [
      "section, 1000 × 600",
      1000,
      600,
      "inbox",
      {
        id: [[0, 0, 236, 132], "small", undefined],
        nav: [[0, 144, 236, 456], "tree", undefined],
        main: [[248, 0, 752, 600], "page", "inbox"],
      },
    ],
    [
      "home, 1280 wide: 460.8 rounds to 461",
      1280,
      500,
      undefined,
      { id: [[0, 0, 461, 500], "home", undefined], nav: [[473, 0, 807, 500], "tree", undefined], main: [null, "none", undefined] },
    ],
    [
      "section on a desk narrower than 248 and lower than 144",
      200,
      100,
      "cloud",
      {
        id: [[0, 0, 236, 132], "small", undefined],
        nav: [[0, 144, 236, -44], "tree", undefined],
        main: [[248, 0, -48, 100], "page", "cloud"],
      },
    ],
  ])("%s", (_, w, h, section, expected) => {
    const got = rects(w, h, section);
    expect(Object.keys(got)).toEqual(["id", "nav", "main"]);
    expect(got).toEqual(expected);
  });
});

const tick = (ms: number) => act(() => vi.advanceTimersByTime(ms));

function mountApp(App = Application, hash = "") {
  window.history.replaceState(null, "", `/${hash}`);
  const view = render(<App {...identity} />, { wrapper: StrictMode });
  const desk = view.container.querySelector(".ov-desk")!;
  act(() => resize(desk, 1000, 600));
  tick(80);
  const frames = () => [...desk.querySelectorAll("section")] as HTMLElement[];
  const frame = (name: "id" | "nav" | "main") => frames()[["id", "nav", "main"].indexOf(name)];
  const box = (name: "id" | "nav" | "main") => {
    const s = frame(name).style;
    return [s.left, s.top, s.width, s.height].map((v) => parseFloat(v));
  };
  const onItems = () => [...desk.querySelectorAll(".ov-ti.ov-on")].map((b) => b.textContent);
  return { ...view, desk, frames, frame, box, onItems };
}

describe("Application", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    installResizeObserver();
    localStorage.clear();
  });
  afterEach(() => {
    vi.useRealTimers();
    window.history.replaceState(null, "", "/");
  });

  it("draws the title bar with drag regions, no controls in a browser, and the status bar", () => {
    const { container } = mountApp();
    const app = container.firstElementChild as HTMLElement;
    expect(app.className).toBe("ov-app");
    expect(app.style.getPropertyValue("--role")).toBe("var(--role-2)");
    const bar = app.querySelector("header")!;
    expect(bar.className).toBe("ov-bar");
    expect(bar.hasAttribute("data-ov-drag-region")).toBe(true);
    expect([...bar.children].map((c) => c.className)).toEqual(["ov-appid", "ov-space"]);
    const [appid, space] = bar.children;
    expect(appid.innerHTML).toBe('<i class="ov-role"></i>Tavik');
    expect(space.hasAttribute("data-ov-drag-region")).toBe(true);
    expect(space.childNodes).toHaveLength(0);
    expect(container.querySelector(".ov-wc")).toBeNull();

    const status = app.lastElementChild as HTMLElement;
    expect(status.tagName).toBe("FOOTER");
    expect(status.className).toBe("ov-status");
    const [spacer, ...items] = [...status.children];
    expect(spacer.className).toBe("ov-space");
    expect(items.map((i) => [i.tagName, i.textContent, i.lastElementChild!.outerHTML])).toEqual([
      ["SPAN", "Tavik 0.1.0", "<b>0.1.0</b>"],
      ["SPAN", "Base 1.2", "<b>1.2</b>"],
      ["SPAN", "Theme Frames", "<b>Frames</b>"],
    ]);
  });

  it("opens home with the identity panel and the tree, nothing highlighted", () => {
    const a = mountApp();
    expect(a.box("id")).toEqual([0, 0, 360, 600]);
    expect(a.box("nav")).toEqual([372, 0, 628, 600]);
    expect(a.frame("main").className).toBe("ov-win framed ov-hidden");
    expect(a.box("main")).toEqual([0, 0, 0, 0]);
    expect(a.onItems()).toEqual([]);
    const home = a.frame("id").querySelector(".ov-body > div")!;
    expect(home.className).toBe("ov-pad ov-home");
    expect([...home.children].map((c) => `${c.tagName}.${c.className}`)).toEqual([
      "SPAN.ov-crumb",
      "H1.ov-name ov-name-big",
      "SPAN.ov-meta",
      "DIV.ov-bottom",
    ]);
    expect(home.children[0].textContent).toBe("\u2302 Tavik \u00b7 home");
    expect(home.children[1].textContent).toBe("Tavik");
    expect(home.children[2].textContent).toBe("0.1.0 \u00b7 base 1.2");
    expect(home.children[3].querySelector("button.ov-switch")).not.toBeNull();
    const tree = a.frame("nav").querySelector("nav.ov-tree")!;
    const [heading, list] = [...tree.children];
    expect(tree.children).toHaveLength(2);
    expect(`${heading.tagName}.${heading.className}:${heading.textContent}`).toBe("SPAN.ov-th:Tavik");
    expect(list.tagName).toBe("UL");
    expect([...list.children].map((li) => `${li.tagName}>${li.firstElementChild!.className}:${li.textContent}`)).toEqual([
      "LI>ov-ti:Cloud",
      "LI>ov-ti:Timers",
      "LI>ov-ti:Inbox",
      "LI>ov-ti:Problems",
      "LI>ov-ti:Settings",
    ]);
  });

  it.each([
    ["#timers", "Timers"],
    ["#Timers", undefined],
    ["#home", undefined],
    ["#", undefined],
    ["", undefined],
  ])("fragment %j opens %s", (hash, label) => {
    const a = mountApp(Application, hash);
    expect(a.onItems()).toEqual(label ? [label] : []);
    const heading = a.container.querySelector(".page h1");
    expect(heading?.textContent).toBe(label);
    expect(a.frame("main").classList.contains("ov-hidden")).toBe(!label);
  });

  it("home → a section → another → home, moving frames and swapping or recalibrating content", () => {
    const a = mountApp();
    fireEvent.click(screen.getByRole("button", { name: "Inbox" }));
    // the tree keeps its identity: new highlight at once, no class, new place
    expect(a.onItems()).toEqual(["Inbox"]);
    expect(a.frame("nav").className).toBe("ov-win framed");
    expect(a.box("nav")).toEqual([0, 144, 236, 456]);
    // identity panel and main swap; main becomes visible at its place
    expect(a.frame("id").className).toBe("ov-win framed ov-swap");
    expect(a.frame("main").className).toBe("ov-win framed ov-swap");
    expect(a.box("id")).toEqual([0, 0, 236, 132]);
    expect(a.box("main")).toEqual([248, 0, 752, 600]);
    expect(a.frame("id").querySelector(".ov-home")).not.toBeNull();
    tick(390);
    expect(a.frames().map((f) => f.className)).toEqual(["ov-win framed", "ov-win framed", "ov-win framed"]);
    expect(within(a.frame("id")).getByRole("button", { name: "← Home" }).className).toBe("ov-crumb");
    expect(within(a.frame("main")).getByRole("heading").textContent).toBe("Inbox");

    fireEvent.click(screen.getByRole("button", { name: "Problems" }));
    expect(a.frame("main").className).toBe("ov-win framed ov-recal");
    expect(a.frame("id").className).toBe("ov-win framed");
    expect(within(a.frame("main")).getByRole("heading").textContent).toBe("Problems");
    expect(a.onItems()).toEqual(["Problems"]);
    tick(160);
    expect(a.frame("main").className).toBe("ov-win framed");

    fireEvent.click(within(a.frame("id")).getByRole("button", { name: "← Home" }));
    expect(a.frame("id").className).toBe("ov-win framed ov-swap");
    expect(a.frame("main").className).toBe("ov-win framed ov-swap ov-hidden");
    expect(a.box("main")).toEqual([248, 0, 752, 600]);
    expect(a.box("nav")).toEqual([372, 0, 628, 600]);
    expect(a.onItems()).toEqual([]);
    tick(390);
    expect(a.frame("id").querySelector(".ov-home")).not.toBeNull();
    expect(a.frame("main").className).toBe("ov-win framed ov-hidden");
    expect(a.frame("main").querySelector(".ov-body")!.childNodes).toHaveLength(0);
    // the address is never written
    expect(window.location.hash).toBe("");
  });

  it("shows the Problems page with its path bar and meta line", () => {
    const a = mountApp(Application, "#problems");
    const body = a.frame("main").querySelector(".ov-body")!;
    const [path, page] = [...body.children];
    expect(path.className).toBe("ov-path");
    expect(path.querySelector("span")!.textContent).toBe("Tavik/problems");
    const home = within(path as HTMLElement).getByRole("button", { name: "Home" });
    expect(home.textContent).toBe("\u2302");
    expect(page.className).toBe("page");
    const h1 = page.querySelector("h1")!;
    expect(h1.textContent).toBe("Problems");
    expect(h1.className).toBe("");
    const meta = page.querySelector("div")!;
    expect(meta.className).toBe("meta ov-meta");
    expect(meta.textContent).toBe("0.1.0 \u00b7 base 1.2 \u00b7 empty");
  });

  it("clicking the current section changes nothing", () => {
    const a = mountApp(Application, "#inbox");
    const before = a.container.innerHTML;
    fireEvent.click(screen.getByRole("button", { name: "Inbox" }));
    expect(a.container.innerHTML).toBe(before);
    tick(500);
    expect(a.container.innerHTML).toBe(before);
  });

  it.each([
    ["the small panel's ← Home", "← Home"],
    ["the path bar's Home", "Home"],
  ])("%s goes home", (_, label) => {
    const a = mountApp(Application, "#cloud");
    fireEvent.click(screen.getByRole("button", { name: label }));
    tick(390);
    expect(a.onItems()).toEqual([]);
    expect(a.frame("id").querySelector(".ov-home")).not.toBeNull();
    expect(a.frame("main").classList.contains("ov-hidden")).toBe(true);
    expect(window.location.hash).toBe("#cloud");
  });

  it("clamps the section layout on a tiny desk", () => {
    const a = mountApp(Application, "#cloud");
    act(() => resize(a.desk, 200, 100));
    expect(a.box("main")).toEqual([248, 0, 0, 100]);
    expect(a.box("nav")).toEqual([0, 144, 236, 0]);
  });

  it("every theme switch toggles the theme", () => {
    const a = mountApp(Application, "#cloud");
    const root = document.documentElement;
    fireEvent.click(within(a.frame("id")).getByRole("button", { name: "Theme" }));
    expect(root.dataset.theme).toBe("dark");
    expect(localStorage.getItem("orvane.theme")).toBe("dark");
    fireEvent.click(within(a.frame("id")).getByRole("button", { name: "← Home" }));
    tick(390);
    fireEvent.click(within(a.frame("id")).getByRole("button", { name: "Theme" }));
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(localStorage.getItem("orvane.theme")).toBe("paper");
  });

  describe("keyboard and assistive technology", () => {
    const focused = () => document.activeElement?.textContent ?? null;

    it("has one main landmark holding the desk, between the title bar and the status bar", () => {
      const a = mountApp(Application, "#inbox");
      const main = screen.getByRole("main");
      expect(main.className).toBe("ov-deskwrap");
      expect(main.contains(a.desk)).toBe(true);
      expect(screen.getByRole("banner").className).toBe("ov-bar");
      expect(screen.getByRole("contentinfo").className).toBe("ov-status");
    });

    it("reads the tree as a list of five named by its group, the current item marked", () => {
      mountApp(Application, "#inbox");
      const nav = screen.getByRole("navigation", { name: "Sections" });
      const list = within(nav).getByRole("list", { name: "Tavik" });
      const items = within(list).getAllByRole("listitem");
      expect(items.map((li) => within(li).getByRole("button").textContent)).toEqual(SECTIONS.map((s) => s.label));
      expect(within(list).getByRole("button", { current: "page" }).textContent).toBe("Inbox");
    });

    it("names the tree, marks the current item and gives the switch its pressed state", () => {
      const a = mountApp(Application, "#inbox");
      expect(screen.getByRole("navigation", { name: "Sections" })).toBe(a.frame("nav").querySelector("nav.ov-tree"));
      const current = () => screen.getAllByRole("button").filter((b) => b.hasAttribute("aria-current"));
      expect(current().map((b) => [b.textContent, b.getAttribute("aria-current")])).toEqual([["Inbox", "page"]]);
      const theme = within(a.frame("id")).getByRole("button", { name: "Theme" });
      expect(theme.getAttribute("aria-pressed")).toBe("false");
      fireEvent.click(theme);
      expect(theme.getAttribute("aria-pressed")).toBe("true");
      fireEvent.click(screen.getByRole("button", { name: "← Home" }));
      tick(390);
      expect(current()).toEqual([]);
      expect(within(a.frame("id")).getByRole("button", { name: "Theme", pressed: true })).toBeTruthy();
    });

    it.each([
      ["ArrowDown", "Timers", "Inbox"],
      ["ArrowUp", "Timers", "Cloud"],
      ["ArrowUp", "Cloud", "Cloud"],
      ["ArrowDown", "Settings", "Settings"],
      ["Home", "Problems", "Cloud"],
      ["End", "Timers", "Settings"],
      ["ArrowRight", "Timers", "Timers"],
    ])("%s on %s moves the focus to %s without opening it", (key, from, to) => {
      const a = mountApp();
      screen.getByRole("button", { name: from }).focus();
      fireEvent.keyDown(document.activeElement!, { key });
      expect(focused()).toBe(to);
      expect(a.onItems()).toEqual([]);
    });

    it("a modified arrow key is left to the browser", () => {
      mountApp();
      screen.getByRole("button", { name: "Timers" }).focus();
      fireEvent.keyDown(document.activeElement!, { key: "ArrowDown", shiftKey: true });
      expect(focused()).toBe("Timers");
    });

    it("Escape in the tree goes home; at home it does nothing", () => {
      const a = mountApp(Application, "#timers");
      const item = screen.getByRole("button", { name: "Timers" });
      item.focus();
      const notCancelled = fireEvent.keyDown(item, { key: "Escape" });
      expect(notCancelled).toBe(false);
      tick(390);
      expect(a.onItems()).toEqual([]);
      expect(a.frame("id").querySelector(".ov-home")).not.toBeNull();
      screen.getByRole("button", { name: "Timers" }).focus();
      expect(fireEvent.keyDown(document.activeElement!, { key: "Escape" })).toBe(true);
    });

    // The focus follows a change of section to the region it brings, named by its heading, so a
    // screen reader reads where the user has arrived: also when the control that asked for the
    // change stays (a tree item), and when it goes with the old content (← Home).
    const press = (name: string) => () => {
      const control = screen.getByRole("button", { name });
      control.focus();
      fireEvent.click(control);
    };
    const escape = () => {
      screen.getByRole("button", { name: "Timers" }).focus();
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    };
    it.each([
      ["a tree item at home", "", press("Inbox"), 390, "main", "Inbox"],
      ["another tree item in a section", "#cloud", press("Problems"), 0, "main", "Problems"],
      ["Escape in the tree", "#timers", escape, 390, "id", "Tavik"],
      ["the small panel's ← Home", "#cloud", press("← Home"), 390, "id", "Tavik"],
      ["the path bar's Home", "#cloud", press("Home"), 390, "id", "Tavik"],
    ] as const)("after %s the focus lands on the region the change brings", (_, hash, change, ms, frame, name) => {
      const a = mountApp(Application, hash);
      change();
      tick(ms);
      const region = within(a.frame(frame)).getByRole("region", { name });
      expect(region.querySelector("h1")!.textContent).toBe(name);
      expect(document.activeElement).toBe(region);
    });

    it("the page the view opens with takes no focus", () => {
      mountApp(Application, "#timers");
      expect(screen.getByRole("region", { name: "Timers" })).toBeTruthy();
      expect(document.activeElement).toBe(document.body);
    });

    it("focus the user moves elsewhere during a swap stays there", () => {
      const a = mountApp(Application, "#cloud");
      const item = screen.getByRole("button", { name: "Timers" });
      press("← Home")();
      item.focus();
      tick(390);
      expect(a.frame("id").querySelector(".ov-home")).not.toBeNull();
      expect(document.activeElement).toBe(item);
    });
  });
});

describe("window controls inside the shell", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    installResizeObserver();
  });
  afterEach(() => {
    vi.useRealTimers();
    removeShell();
  });

  it("has the three controls, each asking for its operation", async () => {
    const fake = installShell("main");
    vi.resetModules();
    const { Application: InShell } = await import("./app");
    const { WINDOW_CONTROLS } = await import("./sections");
    expect(WINDOW_CONTROLS).toBeDefined();
    const { container } = mountApp(InShell);
    const wc = container.querySelector("header > .ov-wc")!;
    const buttons = [...wc.children] as HTMLButtonElement[];
    expect(buttons.map((b) => [b.tagName, b.getAttribute("aria-label"), b.textContent, b.className])).toEqual([
      ["BUTTON", "Minimize", "\u2014", ""],
      ["BUTTON", "Maximize", "\u25a1", ""],
      ["BUTTON", "Close", "\u00d7", "ov-close"],
    ]);
    for (const b of buttons) fireEvent.click(b);
    expect(fake.log).toEqual(["invoke:minimize", "invoke:toggle_maximize", "invoke:close"]);
  });

  it("a refused operation shows nothing", async () => {
    const fake = installShell("main");
    fake.failing = true;
    vi.resetModules();
    const { Application: InShell } = await import("./app");
    const { container } = mountApp(InShell);
    const before = container.innerHTML;
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await act(async () => {});
    expect(container.innerHTML).toBe(before);
  });

  it("is decided when the script loads", async () => {
    installShell("main");
    vi.resetModules();
    const { Application: Loaded } = await import("./app");
    removeShell();
    const { container } = mountApp(Loaded);
    expect(container.querySelector(".ov-wc")).not.toBeNull();
  });
});
