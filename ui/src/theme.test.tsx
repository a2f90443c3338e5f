import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fillPage } from "../plugins/contract";
import { THEME_KEY, ThemeSwitch, followStoredTheme, readStoredTheme, useTheme } from "./theme";

const root = document.documentElement;

function Preference() {
  const [theme, toggle] = useTheme();
  return (
    <>
      <output>{theme}</output>
      <ThemeSwitch onToggle={toggle} />
    </>
  );
}

function storageEvent(key: string | null, newValue: string | null) {
  window.dispatchEvent(new StorageEvent("storage", { key, newValue }));
}

/** Makes every access to localStorage throw, as disabled storage does. */
function breakStorage() {
  vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
    throw new DOMException("denied", "SecurityError");
  });
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new DOMException("denied", "SecurityError");
  });
}

beforeEach(() => {
  localStorage.clear();
  delete root.dataset.theme;
});

describe("readStoredTheme", () => {
  it.each([
    [null, "paper"],
    ["dark", "dark"],
    ["paper", "paper"],
    ["Dark", "paper"],
    ["dark ", "paper"],
    ["", "paper"],
  ])("stored %j reads as %s", (stored, theme) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    expect(readStoredTheme()).toBe(theme);
  });

  it("reads paper when storage throws", () => {
    breakStorage();
    expect(readStoredTheme()).toBe("paper");
  });
});

describe("useTheme", () => {
  it.each([
    [null, "paper"],
    ["Dark", "paper"],
    ["dark ", "paper"],
    ["dark", "dark"],
  ])("stored %j: starts %s and stores the word at mount", (stored, theme) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    render(<Preference />, { wrapper: StrictMode });
    expect(screen.getByRole("status").textContent).toBe(theme);
    expect(localStorage.getItem(THEME_KEY)).toBe(theme);
    expect(root.dataset.theme).toBe(theme === "dark" ? "dark" : undefined);
    expect(root.hasAttribute("data-theme")).toBe(theme === "dark");
  });

  it("toggles both ways, moving the mark and the stored value", () => {
    render(<Preference />, { wrapper: StrictMode });
    const button = screen.getByRole("button", { name: "Theme" });
    fireEvent.click(button);
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(localStorage.getItem(THEME_KEY)).toBe("dark");
    fireEvent.click(button);
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(localStorage.getItem(THEME_KEY)).toBe("paper");
  });

  it("with throwing storage starts in paper, reports nothing and still toggles", () => {
    breakStorage();
    const errors = vi.spyOn(console, "error");
    render(<Preference />, { wrapper: StrictMode });
    expect(screen.getByRole("status").textContent).toBe("paper");
    fireEvent.click(screen.getByRole("button", { name: "Theme" }));
    expect(screen.getByRole("status").textContent).toBe("dark");
    expect(root.getAttribute("data-theme")).toBe("dark");
    fireEvent.click(screen.getByRole("button", { name: "Theme" }));
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(errors).not.toHaveBeenCalled();
  });

  it("does not follow other windows", () => {
    render(<Preference />);
    act(() => storageEvent(THEME_KEY, "dark"));
    expect(root.hasAttribute("data-theme")).toBe(false);
  });
});

describe("ThemeSwitch", () => {
  it("is a button with the text and an empty knob", () => {
    const onToggle = vi.fn();
    render(<ThemeSwitch onToggle={onToggle} />);
    const button = screen.getByRole("button");
    expect(button.className).toBe("ov-switch");
    expect(button.textContent).toBe("Theme");
    const knob = button.lastElementChild!;
    expect(knob.tagName).toBe("SPAN");
    expect(knob.className).toBe("ov-knob");
    expect(knob.childNodes).toHaveLength(0);
    fireEvent.click(button);
    expect(onToggle).toHaveBeenCalledTimes(1);
  });
});

describe("followStoredTheme", () => {
  let stop: (() => void) | undefined;
  afterEach(() => stop?.());

  it("follows the key on and off, and a removed key means paper", () => {
    stop = followStoredTheme();
    storageEvent(THEME_KEY, "dark");
    expect(root.dataset.theme).toBe("dark");
    storageEvent(THEME_KEY, "paper");
    expect(root.hasAttribute("data-theme")).toBe(false);
    storageEvent(THEME_KEY, "dark");
    storageEvent(THEME_KEY, null);
    expect(root.hasAttribute("data-theme")).toBe(false);
    storageEvent(THEME_KEY, "Dark");
    expect(root.hasAttribute("data-theme")).toBe(false);
  });

  it.each([
    ["a cleared storage", null],
    ["another key", "orvane.other"],
  ])("%s changes nothing", (_, key) => {
    stop = followStoredTheme();
    storageEvent(THEME_KEY, "dark");
    storageEvent(key, null);
    expect(root.dataset.theme).toBe("dark");
    storageEvent(THEME_KEY, null);
    storageEvent(key, "dark");
    expect(root.hasAttribute("data-theme")).toBe(false);
  });

  it("never writes and stops following when ended", () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    stop = followStoredTheme();
    storageEvent(THEME_KEY, "dark");
    stop();
    storageEvent(THEME_KEY, "paper");
    expect(root.dataset.theme).toBe("dark");
    expect(setItem).not.toHaveBeenCalled();
  });
});

describe("pre-paint script of the page", () => {
  // As the build writes it: with the contract's names filled in.
  const html = fillPage(readFileSync(resolve(import.meta.dirname, "../index.html"), "utf8"));
  const doc = new DOMParser().parseFromString(html, "text/html");
  const script = doc.head.firstElementChild as HTMLScriptElement;
  const run = () => new Function(script.text)();

  it("is the first element of the head, inline and 118 bytes", () => {
    expect(script.tagName).toBe("SCRIPT");
    expect(script.hasAttribute("src")).toBe(false);
    expect(new TextEncoder().encode(script.text).length).toBe(118);
    expect(doc.documentElement.lang).toBe("en");
  });

  it.each([
    [null, false],
    ["dark", true],
    ["Dark", false],
    ["dark ", false],
    ["paper", false],
  ])("stored %j sets the mark: %s", (stored, dark) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    run();
    expect(root.getAttribute("data-theme")).toBe(dark ? "dark" : null);
    expect(setItem).not.toHaveBeenCalled();
  });

  it("never removes a mark and swallows a throwing storage", () => {
    root.dataset.theme = "dark";
    run();
    expect(root.dataset.theme).toBe("dark");
    breakStorage();
    expect(run).not.toThrow();
  });
});
