// Every design token with the value it must have in each theme, and a probe that reads them
// in a page: as the stylesheet sets them, and as the engine resolves them when a rule uses
// them. Plain JavaScript, so that the end-to-end suite can run the same probe in WebKit.

/** Colours: [paper, dark]. */
export const COLOURS = {
  "--bg": ["#dcd6c6", "#0d0c0c"],
  "--surface": ["#e5e0d3", "#121110"],
  "--sidebar": ["#e5e0d3", "#121110"],
  "--soft": ["#cfc8b5", "#171513"],
  "--plate": ["#cfc8b5", "#171513"],
  "--hover": ["#d6cfbc", "#1c1a18"],
  "--text": ["#2a251f", "#d9d4cc"],
  "--muted": ["#6b6152", "#8a837b"],
  "--line": ["#9d947f", "#4a4340"],
  "--rule": ["#c4bca9", "#2a2625"],
  "--accent": ["oklch(52% .14 40)", "#c23a2b"],
  "--accent-text": ["#e5e0d3", "#0d0c0c"],
  "--primary": ["#2a251f", "#d9d4cc"],
  "--primary-text": ["#dcd6c6", "#0d0c0c"],
  "--on": ["#2a251f", "#e5e0d3"],
  "--on-text": ["#dcd6c6", "#2a251f"],
  "--scan": ["#2b282208", "#0000002e"],
  "--switch-bg": ["#0d0c0c", "#e5e0d3"],
  "--switch-text": ["#d9d4cc", "#2a251f"],
  "--switch-knob": ["#c23a2b", "oklch(52% .14 40)"],
};

/** The same in both themes. */
export const ROLES = {
  "--role-1": "oklch(55% .1 220)",
  "--role-2": "oklch(60% .13 70)",
  "--role-3": "oklch(50% .12 305)",
  "--role-4": "oklch(55% .1 165)",
};

const BODY = '"Inter Variable", "Inter", "Segoe UI", Arial, sans-serif';
const MONO = '"JetBrains Mono Variable", "JetBrains Mono", Consolas, monospace';

/** Type, shape and motion, the same in both themes; var() references written out. */
export const COMMON = {
  "--display": '"Newsreader Variable", "Newsreader", Georgia, serif',
  "--reading": BODY,
  "--body": BODY,
  "--mono": MONO,
  "--ui": `500 12px ${BODY}`,
  "--btn": `600 12px ${BODY}`,
  "--meta": `400 11px ${MONO}`,
  "--title": `300 32px/1.1 ${BODY}`,
  "--caps": "uppercase",
  "--track": ".06em",
  "--title-case": "uppercase",
  "--title-track": ".16em",
  "--radius": "0",
  "--corner": "7px",
  "--cut": "14px",
  "--shadow": "none",
  "--still": "grayscale(1) sepia(.25)",
  "--move": ".48s",
  "--ease": "cubic-bezier(.7,0,.2,1)",
  "--fade": ".15s",
  "--gap": "12px",
  "--taskbar": "40px",
};

/**
 * What each token resolves to once a rule uses it: [token, property set to var(token), expected
 * computed value]. Colours are checked through their channels (see `sameColour`).
 */
export const RESOLVED = [
  ["--display", "font-family", '"Newsreader Variable", Newsreader, Georgia, serif'],
  ["--reading", "font-family", '"Inter Variable", Inter, "Segoe UI", Arial, sans-serif'],
  ["--body", "font-family", '"Inter Variable", Inter, "Segoe UI", Arial, sans-serif'],
  ["--mono", "font-family", '"JetBrains Mono Variable", "JetBrains Mono", Consolas, monospace'],
  ["--ui", "font", { "font-weight": "500", "font-size": "12px", "line-height": "normal" }],
  ["--btn", "font", { "font-weight": "600", "font-size": "12px" }],
  ["--meta", "font", { "font-weight": "400", "font-size": "11px", "font-family": '"JetBrains Mono Variable", "JetBrains Mono", Consolas, monospace' }],
  ["--title", "font", { "font-weight": "300", "font-size": "32px", "line-height": "35.2px" }],
  ["--caps", "text-transform", "uppercase"],
  ["--track", "letter-spacing", "0.6px"],
  ["--title-case", "text-transform", "uppercase"],
  ["--title-track", "letter-spacing", "1.6px"],
  ["--radius", "border-top-left-radius", "0px"],
  ["--corner", "width", "7px"],
  ["--cut", "height", "14px"],
  ["--shadow", "box-shadow", "none"],
  ["--still", "filter", "grayscale(1) sepia(0.25)"],
  ["--move", "transition-duration", "0.48s"],
  ["--ease", "transition-timing-function", "cubic-bezier(0.7, 0, 0.2, 1)"],
  ["--fade", "animation-duration", "0.15s"],
  ["--gap", "column-gap", "12px"],
  ["--taskbar", "padding-bottom", "40px"],
];

/**
 * Runs in the page (pass it to the driver's evaluate): sets `theme` as the root's data-theme
 * (null removes it) and returns every token as the stylesheet sets it, every colour token
 * resolved on an element's colour, and each RESOLVED entry's computed values.
 */
export function probeTokens({ theme, names, colours, resolved }) {
  const root = document.documentElement;
  if (theme === null) root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  const style = getComputedStyle(root);
  const declared = {};
  for (const name of names) declared[name] = style.getPropertyValue(name).trim();

  // A probe in a 10px box, so that em values resolve to known lengths.
  const box = document.createElement("div");
  box.style.fontSize = "10px";
  const probe = box.appendChild(document.createElement("div"));
  document.body.append(box);
  const colour = {};
  for (const name of colours) {
    probe.style.color = `var(${name})`;
    colour[name] = getComputedStyle(probe).color;
  }
  probe.style.color = "";
  const computed = {};
  for (const [name, property, expected] of resolved) {
    probe.style.setProperty(property, `var(${name})`);
    const read = getComputedStyle(probe);
    // Lengths to a thousandth of a pixel: WebKit gives 1.1 × 32px as 35.200001px.
    const value = (key) => read.getPropertyValue(key).replace(/\d+\.\d+(?=px)/g, (n) => String(Number(Number(n).toFixed(3))));
    computed[name] =
      typeof expected === "string" ? value(property) : Object.fromEntries(Object.keys(expected).map((key) => [key, value(key)]));
    probe.style.removeProperty(property);
  }
  box.remove();
  return { declared, colour, computed };
}

/** #rrggbb or #rrggbbaa as [r, g, b, alpha 0..1]. */
export function hexChannels(hex) {
  const v = hex.slice(1);
  const c = [0, 2, 4].map((i) => Number.parseInt(v.slice(i, i + 2), 16));
  return [...c, v.length === 8 ? Number.parseInt(v.slice(6), 16) / 255 : 1];
}

/**
 * Whether an engine's computed colour (rgb(), rgba(), or oklch() kept as such) is the token's
 * value: channels exact, alpha within 1/255, OKLCH components as written.
 */
export function sameColour(computed, value) {
  if (value.startsWith("oklch(")) {
    const [l, c, h] = value.slice(6, -1).split(/\s+/);
    const want = [l.endsWith("%") ? Number.parseFloat(l) / 100 : Number(l), Number(c), Number(h)];
    const m = /^oklch\(([\d.]+)%?\s+([\d.]+)\s+([\d.]+)\)$/.exec(computed);
    if (!m) return false;
    const got = [Number(m[1]) > 1 ? Number(m[1]) / 100 : Number(m[1]), Number(m[2]), Number(m[3])];
    return got.every((v, i) => Math.abs(v - want[i]) < 1e-6);
  }
  const m = /^rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)$/.exec(computed);
  if (!m) return false;
  const want = hexChannels(value);
  const got = [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
  return got.slice(0, 3).every((v, i) => v === want[i]) && Math.abs(got[3] - want[3]) <= 1 / 255 + 1e-9;
}
