// Theme preference: paper (default) or dark, kept in the web view's local
// storage and shown as data-theme="dark" on the root element.
import { useCallback, useLayoutEffect, useState } from "react";
import { THEME_KEY } from "./contract";

export { THEME_KEY };

export type Theme = "paper" | "dark";

function applyMark(dark: boolean): void {
  const root = document.documentElement;
  if (dark) root.dataset.theme = "dark";
  else delete root.dataset.theme;
}

/** Only the exact text "dark" means dark; anything else, or a failing storage, is paper. */
export function readStoredTheme(): Theme {
  try {
    return localStorage.getItem(THEME_KEY) === "dark" ? "dark" : "paper";
  } catch {
    return "paper";
  }
}

/** The application view's preference: applies the mark and writes the key after every change. */
export function useTheme(): [Theme, () => void] {
  const [theme, setTheme] = useState<Theme>(readStoredTheme);
  // Layout effect: the mark must be right before the browser paints.
  useLayoutEffect(() => {
    applyMark(theme === "dark");
    try {
      localStorage.setItem(THEME_KEY, theme);
    } catch {
      // storage unavailable: the choice lives as long as the page
    }
  }, [theme]);
  const toggle = useCallback(() => setTheme((t) => (t === "dark" ? "paper" : "dark")), []);
  return [theme, toggle];
}

/**
 * Follows changes another window makes to the preference. Never writes.
 * Returns the function that ends the subscription.
 */
export function followStoredTheme(target: Window = window): () => void {
  const onStorage = (event: StorageEvent) => {
    // key null: the whole storage was cleared; that is not a theme change
    if (event.key !== THEME_KEY) return;
    applyMark(event.newValue === "dark");
  };
  target.addEventListener("storage", onStorage);
  return () => target.removeEventListener("storage", onStorage);
}

/** `pressed`: the dark theme is on (for assistive technology; the knob follows the theme mark). */
export function ThemeSwitch({ onToggle, pressed }: { onToggle: () => void; pressed?: boolean }) {
  return (
    // The label: WebKit would otherwise name the button by its upper-cased rendering.
    <button type="button" className="ov-switch" aria-label="Theme" aria-pressed={pressed} onClick={onToggle}>
      Theme
      <span className="ov-knob" />
    </button>
  );
}
