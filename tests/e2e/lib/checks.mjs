// Higher-level looks at the running application shared by the suites.
import { screenshot, searchWindows, windowGeometry, windowType, describeWindows } from './x11.mjs';
import { waitFor } from './util.mjs';

export const PAPER = '#dcd6c6';

const parse = (hex) => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));

// Share of the region's pixels for which `accept(r, g, b)` holds, sampled every `step` pixels.
export function pixelShare(shot, region, accept, { step = 3 } = {}) {
  let matching = 0;
  let total = 0;
  for (let y = region.y; y < region.y + region.height; y += step) {
    for (let x = region.x; x < region.x + region.width; x += step) {
      const p = shot.pixel(x, y);
      total += 1;
      if (accept(p.r, p.g, p.b)) matching += 1;
    }
  }
  return total ? matching / total : 0;
}

// Share of the region's pixels within `tolerance` of `hex`.
export function colourShare(shot, region, hex, { tolerance = 1, step = 3 } = {}) {
  const [r, g, b] = parse(hex);
  return pixelShare(shot, region, (pr, pg, pb) => Math.abs(pr - r) <= tolerance && Math.abs(pg - g) <= tolerance && Math.abs(pb - b) <= tolerance, { step });
}

// Waits until the window shows the page: the paper background somewhere and
// dark ink (the page's text) somewhere. The bare window background alone is
// paper everywhere and has no ink.
export async function waitForPaintedPage(env, id, { timeoutMs = 45000, background = PAPER } = {}) {
  let last = null;
  return waitFor(async () => {
    const geometry = await windowGeometry(env, id);
    const shot = await screenshot(env);
    const paper = colourShare(shot, geometry, background);
    const ink = pixelShare(shot, geometry, (r, g, b) => r + g + b < 200);
    last = { paper, ink, geometry };
    return paper >= 0.002 && paper < 0.99 && ink > 0.0005 ? { shot, geometry, paper, ink } : undefined;
  }, { timeoutMs, intervalMs: 250, what: `window ${id} to show the painted page`, describe: async () => `last sample: ${JSON.stringify(last)}` });
}

// The mapped top-level windows titled "Tavik" of the ordinary type: the main
// window, not the circle (a utility window with the same title).
export async function mainWindows(env, { pid } = {}) {
  const found = [];
  for (const id of await searchWindows(env, { name: '^Tavik$', pid, onlyVisible: true })) {
    if ((await windowType(env, id)).includes('_NET_WM_WINDOW_TYPE_NORMAL')) found.push(id);
  }
  return found;
}

export async function waitForMainWindow(env, { pid, timeoutMs = 30000 } = {}) {
  const ids = await waitFor(async () => {
    const found = await mainWindows(env, { pid });
    return found.length ? found : undefined;
  }, { timeoutMs, what: `the main window${pid ? ` of pid ${pid}` : ''}`, describe: () => describeWindows(env) });
  return ids[0];
}
