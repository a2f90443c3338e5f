import { act } from "@testing-library/react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installShell, removeShell } from "./testing/fakeShell";
import { installResizeObserver } from "./testing/resizeObserver";

// The act() environment flag lets React flush inside act() for a root we create ourselves.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;

async function mountAt(search: string) {
  window.history.replaceState(null, "", `/${search}`);
  vi.resetModules();
  const { mountWindow } = await import("./mount");
  const { IDENTITY } = await import("./identity");
  await act(async () => {
    root = mountWindow(IDENTITY);
  });
  const el = document.getElementById("root")!;
  return {
    mark: document.documentElement.getAttribute("data-ov-window"),
    bubble: el.querySelector("button.ov-circle"),
    app: el.querySelector(".ov-app"),
    controls: el.querySelector(".ov-wc"),
  };
}

beforeEach(() => {
  installResizeObserver();
  document.body.innerHTML = '<div id="root"></div>';
  document.documentElement.removeAttribute("data-ov-window");
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  removeShell();
  window.history.replaceState(null, "", "/");
});

describe("inside the shell", () => {
  it.each(["", "?circle=called,open"])("the circle window shows the bubble in its default state (query %j)", async (q) => {
    installShell("circle");
    const { mark, bubble, app } = await mountAt(q);
    expect(mark).toBe("circle");
    expect(app).toBeNull();
    expect(bubble?.className).toBe("ov-circle ov-open");
    expect(bubble?.getAttribute("aria-pressed")).toBe("true");
    expect(bubble?.getAttribute("aria-label")).toBe("Tavik");
  });

  it.each(["", "?circle=called,open"])("the main window shows the application with controls (query %j)", async (q) => {
    installShell("main");
    const { mark, bubble, app, controls } = await mountAt(q);
    expect(mark).toBeNull();
    expect(bubble).toBeNull();
    expect(app).not.toBeNull();
    expect(controls).not.toBeNull();
  });
});

describe("in a browser", () => {
  it("without the parameter shows the application, without window controls", async () => {
    const { mark, app, controls, bubble } = await mountAt("");
    expect(mark).toBeNull();
    expect(bubble).toBeNull();
    expect(app?.getAttribute("style")).toBe("--role: var(--role-2);");
    expect(controls).toBeNull();
  });

  it.each([
    ["?circle", "ov-circle", "false"],
    ["?circle=called,open,called", "ov-circle ov-called ov-open", "true"],
    ["?circle=Open", "ov-circle", "false"],
  ])("%s previews the bubble as %j", async (q, classes, pressed) => {
    const { mark, bubble, app } = await mountAt(q);
    expect(mark).toBe("circle");
    expect(app).toBeNull();
    expect(bubble?.className).toBe(classes);
    expect(bubble?.getAttribute("aria-pressed")).toBe(pressed);
  });
});

describe("the circle window's own page", () => {
  it("mounts the bubble alone and marks the document", async () => {
    installShell("circle");
    vi.resetModules();
    await act(async () => {
      root = (await import("./circle-main")).root;
    });
    const el = document.getElementById("root")!;
    expect(document.documentElement.getAttribute("data-ov-window")).toBe("circle");
    expect(el.querySelector("button.ov-circle")?.getAttribute("aria-label")).toBe("Tavik");
    expect(el.querySelector(".ov-app")).toBeNull();
  });
});
