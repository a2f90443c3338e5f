// Higher-level looks at the running application shared by the suites.
import { screenshot, searchWindows, windowGeometry, describeWindows } from './x11.mjs';
import { waitFor } from './util.mjs';

export const PAPER = '#dcd6c6';

const parse = (hex) => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));

// Share of the region's pixels within `tolerance` of `hex`, sampled every `step` pixels.
export function colourShare(shot, region, hex, { tolerance = 1, step = 4 } = {}) {
  const [r, g, b] = parse(hex);
  let matching = 0;
  let total = 0;
  for (let y = region.y; y < region.y + region.height; y += step) {
    for (let x = region.x; x < region.x + region.width; x += step) {
      const p = shot.pixel(x, y);
      total += 1;
      if (Math.abs(p.r - r) <= tolerance && Math.abs(p.g - g) <= tolerance && Math.abs(p.b - b) <= tolerance) matching += 1;
    }
  }
  return total ? matching / total : 0;
}

// Waits until the window shows the paper background over a good part of it and
// something else (the page's lines and text) too, which the bare window
// background alone never does.
export async function waitForPaintedPage(env, id, { timeoutMs = 30000, background = PAPER } = {}) {
  let last = null;
  return waitFor(async () => {
    const geometry = await windowGeometry(env, id);
    const shot = await screenshot(env);
    const paper = colourShare(shot, geometry, background);
    last = { paper, geometry };
    return paper >= 0.1 && paper <= 0.97 ? { shot, geometry, paper } : undefined;
  }, { timeoutMs, intervalMs: 250, what: `window ${id} to show the painted page`, describe: async () => `last sample: ${JSON.stringify(last)}` });
}

// The top-level windows of the display that carry the product's title.
export async function mainWindows(env) {
  return searchWindows(env, { name: '^Tavik$', onlyVisible: false });
}

export async function describe(env) {
  return describeWindows(env);
}
