import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CircleBubbleProps } from "./circle";
import { installShell, removeShell, type FakeShell } from "./testing/fakeShell";

type Step =
  | ["down", number, number, number?]
  | ["move", number, number]
  | ["up", number, number]
  | ["cancel"];

function play(button: HTMLElement, steps: Step[]) {
  for (const step of steps) {
    if (step[0] === "down") fireEvent.pointerDown(button, { button: step[3] ?? 0, screenX: step[1], screenY: step[2] });
    else if (step[0] === "move") fireEvent.pointerMove(button, { button: -1, screenX: step[1], screenY: step[2] });
    else if (step[0] === "up") fireEvent.pointerUp(button, { button: 0, screenX: step[1], screenY: step[2] });
    else fireEvent.pointerCancel(button);
  }
}

// [case, steps, clicks, drags]
const POINTER: [string, Step[], number, number][] = [
  ["press and release without moving", [["down", 100, 100], ["up", 100, 100]], 1, 0],
  ["a move of 3 right and 2 down (about 3.6)", [["down", 100, 100], ["move", 103, 102], ["up", 103, 102]], 1, 0],
  ["a move just under 4 diagonally", [["down", 100, 100], ["move", 102.8, 102.8], ["up", 102.8, 102.8]], 1, 0],
  ["a move of exactly 4", [["down", 100, 100], ["move", 104, 100], ["up", 104, 100]], 0, 1],
  ["a move of exactly 4 upwards", [["down", 100, 100], ["move", 100, 96], ["up", 100, 96]], 0, 1],
  ["further moves after the drag started", [["down", 0, 0], ["move", 10, 0], ["move", 20, 0], ["up", 20, 0]], 0, 1],
  ["a secondary-button press", [["down", 100, 100, 2], ["up", 100, 100]], 0, 0],
  ["a middle-button press, then moving far", [["down", 100, 100, 1], ["move", 150, 100], ["up", 150, 100]], 0, 0],
  ["press, cancel, release", [["down", 100, 100], ["cancel"], ["up", 100, 100]], 0, 0],
  ["a release without a press", [["up", 100, 100]], 0, 0],
  ["moving without a press", [["move", 0, 0], ["move", 50, 50]], 0, 0],
  [
    "a drag, then a fresh press and release",
    [["down", 0, 0], ["move", 5, 0], ["up", 5, 0], ["down", 5, 0], ["move", 7, 0], ["up", 7, 0]],
    1,
    1,
  ],
  ["two clicks", [["down", 1, 1], ["up", 1, 1], ["down", 1, 1], ["up", 1, 1]], 2, 0],
];

async function loadBubble() {
  vi.resetModules();
  return (await import("./circle")).CircleBubble;
}

async function mountBubble(props: Partial<CircleBubbleProps> = {}) {
  const CircleBubble = await loadBubble();
  const view = render(<CircleBubble name="Tavik" role={2} {...props} />, { wrapper: StrictMode });
  return { ...view, button: screen.getByRole("button") };
}

const state = (b: HTMLElement) => [b.className, b.getAttribute("aria-pressed")];

describe("in a browser preview", () => {
  beforeEach(removeShell);

  it("renders the button", async () => {
    const { button } = await mountBubble();
    expect(button.tagName).toBe("BUTTON");
    expect(button.getAttribute("aria-label")).toBe("Tavik");
    expect(button.style.getPropertyValue("--role")).toBe("var(--role-2)");
    expect(button.innerHTML).toBe('<b>T</b><i class="ov-role"></i>');
    expect(state(button)).toEqual(["ov-circle ov-open", "true"]);
  });

  it.each([
    [{ called: false, open: false }, "ov-circle", "false"],
    [{ called: true, open: false }, "ov-circle ov-called", "false"],
    [{ called: true, open: true }, "ov-circle ov-called ov-open", "true"],
  ])("starts from the preview %j", async (preview, classes, pressed) => {
    const { button } = await mountBubble({ preview });
    expect(state(button)).toEqual([classes, pressed]);
  });

  it.each(POINTER)("%s", async (_, steps, clicks) => {
    const { button } = await mountBubble({ preview: { called: true, open: true } });
    play(button, steps);
    // each click flips open; called never changes
    const open = clicks % 2 === 0;
    expect(state(button)).toEqual([open ? "ov-circle ov-called ov-open" : "ov-circle ov-called", String(open)]);
  });
});

describe("inside the shell", () => {
  let fake: FakeShell;
  beforeEach(() => {
    fake = installShell("circle");
    localStorage.clear();
    delete document.documentElement.dataset.theme;
  });
  afterEach(removeShell);

  async function ready() {
    const view = await mountBubble();
    // strict mode registers, unregisters and registers again
    while (fake.pending.length) await act(() => fake.completeListen());
    fake.log.length = 0;
    return view;
  }

  it.each(POINTER)("%s", async (_, steps, clicks, drags) => {
    const { button } = await ready();
    play(button, steps);
    expect(fake.log.filter((e) => e === "emit:circle:click")).toHaveLength(clicks);
    expect(fake.log.filter((e) => e === "invoke:start_dragging")).toHaveLength(drags);
    expect(fake.log).toHaveLength(clicks + drags);
    // a click is the host's business: the local state does not flip
    expect(state(button)).toEqual(["ov-circle ov-open", "true"]);
  });

  it("orders the drag before the release", async () => {
    const { button } = await ready();
    play(button, [["down", 0, 0], ["move", 4, 0], ["up", 4, 0], ["down", 4, 0], ["up", 4, 0]]);
    expect(fake.log).toEqual(["invoke:start_dragging", "emit:circle:click"]);
  });

  it("a primary press keeps the pointer, so a first move already off the circle still starts the drag", async () => {
    const { button } = await ready();
    const captured: number[] = [];
    button.setPointerCapture = (id: number) => void captured.push(id);
    fireEvent.pointerDown(button, { button: 2, pointerId: 3, screenX: 0, screenY: 0 });
    fireEvent.pointerUp(button, { button: 2, pointerId: 3, screenX: 0, screenY: 0 });
    expect(captured).toEqual([]);
    fireEvent.pointerDown(button, { button: 0, pointerId: 7, screenX: 0, screenY: 0 });
    expect(captured).toEqual([7]);
    // an engine that refuses the capture still gets the press
    button.setPointerCapture = () => {
      throw new DOMException("no such pointer", "NotFoundError");
    };
    fireEvent.pointerUp(button, { button: 0, pointerId: 7, screenX: 0, screenY: 0 });
    fireEvent.pointerDown(button, { button: 0, pointerId: 8, screenX: 0, screenY: 0 });
    fireEvent.pointerMove(button, { button: -1, pointerId: 8, screenX: 300, screenY: 0 });
    expect(fake.log).toEqual(["emit:circle:click", "invoke:start_dragging"]);
  });

  it("keyboard activation sends nothing and changes nothing", async () => {
    const { button } = await ready();
    button.focus();
    for (const key of ["Enter", " "]) {
      fireEvent.keyDown(button, { key });
      fireEvent.keyUp(button, { key });
    }
    fireEvent.click(button); // what a native button fires on Enter or Space
    expect(fake.log).toEqual([]);
    expect(state(button)).toEqual(["ov-circle ov-open", "true"]);
  });

  it("emits circle:ready only after the registration completed, and once", async () => {
    await mountBubble();
    expect(fake.log.every((e) => e === "listen:circle:state")).toBe(true);
    expect(fake.log).not.toContain("emit:circle:ready");
    while (fake.pending.length) await act(() => fake.completeListen());
    expect(fake.log.filter((e) => e === "emit:circle:ready")).toHaveLength(1);
    const ready = fake.log.indexOf("emit:circle:ready");
    expect(fake.log.lastIndexOf("registered:circle:state")).toBeLessThan(ready);
    expect(fake.listeners("circle:state")).toBe(1);
  });

  it("each state replaces the whole state; the last one wins; malformed payloads are ignored", async () => {
    const { button } = await ready();
    expect(state(button)).toEqual(["ov-circle ov-open", "true"]);
    act(() => fake.deliver("circle:state", { called: true, open: false }));
    expect(state(button)).toEqual(["ov-circle ov-called", "false"]);
    act(() => {
      fake.deliver("circle:state", { called: true, open: true });
      fake.deliver("circle:state", { called: false, open: false });
    });
    expect(state(button)).toEqual(["ov-circle", "false"]);
    act(() => {
      fake.deliver("circle:state", null);
      fake.deliver("circle:state", { called: "yes", open: true });
    });
    expect(state(button)).toEqual(["ov-circle", "false"]);
  });

  it("unregisters on unmount", async () => {
    const { unmount } = await ready();
    unmount();
    await act(async () => {});
    expect(fake.log).toEqual(["unlisten:circle:state"]);
    expect(fake.listeners("circle:state")).toBe(0);
  });

  it("unregisters when the unmount comes before the registration completed", async () => {
    const { unmount } = await mountBubble();
    unmount();
    while (fake.pending.length) await act(() => fake.completeListen());
    expect(fake.listeners("circle:state")).toBe(0);
    expect(fake.log).not.toContain("emit:circle:ready");
    expect(fake.log.filter((e) => e === "unlisten:circle:state")).toHaveLength(
      fake.log.filter((e) => e === "registered:circle:state").length,
    );
  });

  it("a refused registration never announces and keeps the state", async () => {
    const errors = vi.spyOn(console, "error");
    const { button } = await mountBubble();
    while (fake.pending.length) await act(() => fake.completeListen(false));
    expect(fake.log).not.toContain("emit:circle:ready");
    expect(state(button)).toEqual(["ov-circle ov-open", "true"]);
    expect(errors).not.toHaveBeenCalled();
  });

  it("failed clicks and drags are ignored", async () => {
    const { button } = await ready();
    fake.failing = true;
    play(button, [["down", 0, 0], ["up", 0, 0], ["down", 0, 0], ["move", 9, 9]]);
    await act(async () => {});
    expect(fake.log).toEqual(["emit:circle:click", "invoke:start_dragging"]);
    expect(state(button)).toEqual(["ov-circle ov-open", "true"]);
  });

  it("follows the stored theme while mounted, and never writes it", async () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    const { unmount } = await ready();
    const root = document.documentElement;
    window.dispatchEvent(new StorageEvent("storage", { key: "orvane.theme", newValue: "dark" }));
    expect(root.dataset.theme).toBe("dark");
    window.dispatchEvent(new StorageEvent("storage", { key: "orvane.theme", newValue: "paper" }));
    expect(root.hasAttribute("data-theme")).toBe(false);
    unmount();
    window.dispatchEvent(new StorageEvent("storage", { key: "orvane.theme", newValue: "dark" }));
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(setItem).not.toHaveBeenCalled();
  });
});
