// Every consumer of the contract takes its values from ./contract: with other names and another
// version in it, the circle view, the theme, the window mark and the identity follow.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installShell, removeShell } from "./testing/fakeShell";

vi.mock("./contract", () => ({
  CIRCLE_EVENTS: { ready: "other:ready", click: "other:click", state: "other:state" },
  THEME_KEY: "other.theme",
  WINDOW_MARK: { attribute: "data-other-mark", circle: "round" },
  VERSION: "9.8.7",
}));

const root = document.documentElement;

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  delete root.dataset.theme;
});
afterEach(removeShell);

describe("with other names in the contract", () => {
  it("the circle view listens, announces and clicks by them", async () => {
    const fake = installShell("circle");
    const { CircleBubble } = await import("./circle");
    render(<CircleBubble name="Tavik" role={2} />);
    expect(fake.log).toEqual(["listen:other:state"]);
    await act(() => fake.completeListen());
    act(() => fake.deliver("other:state", { called: true, open: false }));
    const button = screen.getByRole("button");
    expect(button.className).toBe("ov-circle ov-called");
    fireEvent.pointerDown(button, { button: 0, screenX: 1, screenY: 1 });
    fireEvent.pointerUp(button, { button: 0, screenX: 1, screenY: 1 });
    expect(fake.log).toEqual(["listen:other:state", "registered:other:state", "emit:other:ready", "emit:other:click"]);
  });

  it("the theme reads, writes and follows its key", async () => {
    const { readStoredTheme, useTheme, followStoredTheme } = await import("./theme");
    localStorage.setItem("other.theme", "dark");
    localStorage.setItem("orvane.theme", "paper");
    expect(readStoredTheme()).toBe("dark");

    function Preference() {
      const [theme, toggle] = useTheme();
      return <button onClick={toggle}>{theme}</button>;
    }
    render(<Preference />);
    fireEvent.click(screen.getByRole("button"));
    expect(localStorage.getItem("other.theme")).toBe("paper");

    const stop = followStoredTheme();
    window.dispatchEvent(new StorageEvent("storage", { key: "orvane.theme", newValue: "dark" }));
    expect(root.dataset.theme).toBeUndefined();
    window.dispatchEvent(new StorageEvent("storage", { key: "other.theme", newValue: "dark" }));
    expect(root.dataset.theme).toBe("dark");
    stop();
  });

  it("the circle's page is marked with its attribute and value", async () => {
    const { renderView } = await import("./render");
    document.body.innerHTML = '<div id="root"></div>';
    const view = renderView("circle", <p />);
    expect(root.getAttribute("data-other-mark")).toBe("round");
    expect(root.hasAttribute("data-ov-window")).toBe(false);
    act(() => view.unmount());
    root.removeAttribute("data-other-mark");
  });

  it("the identity carries its version", async () => {
    const { IDENTITY } = await import("./identity");
    expect(IDENTITY.version).toBe("9.8.7");
  });
});

// The stylesheet cannot import the contract: it must spell the circle's mark as the contract does.
it("the stylesheet selects the circle's page by the contract's mark", async () => {
  const { WINDOW_MARK } = await vi.importActual<typeof import("./contract")>("./contract");
  const css = readFileSync(resolve(import.meta.dirname, "../styles/tavik.css"), "utf8");
  // Every selector of a window mark, whatever its spelling.
  const marks = [...css.matchAll(/\[(data-[a-z-]*window)=([a-z-]+)\]/g)].map(([, attribute, value]) => ({ attribute, value }));
  expect(marks.length).toBeGreaterThan(0);
  for (const mark of marks) expect(mark).toEqual({ attribute: WINDOW_MARK.attribute, value: WINDOW_MARK.circle });
});
