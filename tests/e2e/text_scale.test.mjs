// Large text, as the desktop's text-scaling setting gives it (Xft.dpi, GDK_DPI_SCALE, with
// GDK_SCALE): from 1x to 2x nothing the user needs is out of sight or cut. Read from the pages
// of the test build: in the main window, at home and in a section, every control, the headings
// and the current navigation item lie whole inside the viewport and inside every box that clips
// them, and are what the page shows at their centre; the circle's page fills its 64 x 64 with
// its whole bubble and initial. Each look is saved in build/screenshots/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startDisplay } from './lib/display.mjs';
import { binaryPath, createProfile } from './lib/app.mjs';
import { newSession, startDriver } from './lib/webdriver.mjs';
import { searchWindows, windowGeometry } from './lib/x11.mjs';
import { repoRoot, run, waitFor } from './lib/util.mjs';
import { underSettings } from './lib/xsettings.mjs';

const SHOTS = process.env.TAVIK_SHOTS ?? path.join(repoRoot, 'build', 'screenshots');

// What is out of sight or cut, as the page's own geometry says: [] when all is seen. Each
// element's content (its text where it has some) must lie inside the viewport and every
// ancestor that clips, and the element must be what is hit at its centre.
const UNSEEN = `
  const [selector] = arguments;
  const viewport = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const shown = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (e.hidden || e.classList.contains('ov-hidden') || style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) === 0) return false;
    }
    return true;
  };
  const content = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const text = range.getBoundingClientRect();
    return text.width > 0 && text.height > 0 ? text : el.getBoundingClientRect();
  };
  const clip = (el) => {
    let box = { ...viewport };
    for (let e = el.parentElement; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const r = e.getBoundingClientRect();
      box = { left: Math.max(box.left, r.left), top: Math.max(box.top, r.top), right: Math.min(box.right, r.right), bottom: Math.min(box.bottom, r.bottom) };
    }
    return box;
  };
  const name = (el) => (el.getAttribute('aria-label') || el.textContent.trim()).slice(0, 40);
  const unseen = [];
  const elements = [...document.querySelectorAll(selector)].filter(shown);
  if (elements.length === 0) return ['nothing matches ' + selector];
  for (const el of elements) {
    const r = content(el);
    const box = clip(el);
    const inside = r.left >= box.left - 0.5 && r.top >= box.top - 0.5 && r.right <= box.right + 0.5 && r.bottom <= box.bottom + 0.5;
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    const reached = hit !== null && (hit === el || el.contains(hit));
    if (!inside || !reached) {
      const where = [r.left, r.top, r.right, r.bottom].map(Math.round).join(',');
      const within = [box.left, box.top, box.right, box.bottom].map(Math.round).join(',');
      unseen.push(name(el) + ' (' + where + (inside ? '' : ' outside ' + within) + (reached ? '' : ', covered by ' + (hit ? hit.tagName + '.' + hit.className : 'nothing')) + ')');
    }
  }
  return unseen;`;

const NEEDED = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"]), h1, h2, [aria-current]:not([aria-current=false])';

// Presses a button of the main page by its text once it shows, then waits for the panels to rest.
const OPEN = `
  const done = arguments[arguments.length - 1];
  const [label] = arguments;
  const asked = performance.now();
  const moving = () => document.getAnimations().some((a) => a instanceof CSSTransition && a.effect?.target?.closest?.('.ov-win'));
  let pressed = false;
  const step = () => {
    if (performance.now() - asked > 10000) return done({ error: (pressed ? 'the panels still move after pressing ' : 'no button ') + label });
    if (!pressed) {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
      if (button) { button.click(); pressed = true; }
    } else if (document.querySelector('[aria-current]:not([aria-current=false])') && !moving()) {
      return done({});
    }
    requestAnimationFrame(step);
  };
  step();`;

// [what, Xft.dpi, environment of the app]
const SCALES = [
  ['1x', 96, {}],
  ['Xft.dpi 120', 120, {}],
  ['Xft.dpi 144', 144, {}],
  ['Xft.dpi 192', 192, {}],
  ['GDK_DPI_SCALE 1.5', 96, { GDK_DPI_SCALE: '1.5' }],
  ['GDK_SCALE 2 with GDK_DPI_SCALE 1.5', 96, { GDK_SCALE: '2', GDK_DPI_SCALE: '1.5' }],
];

for (const [what, dpi, env] of SCALES) {
  describe(`text scale ${what}`, () => {
    const slug = what.toLowerCase().replace(/[^a-z0-9]+/g, '-');
    let display;
    let profile;
    let driver;
    let session;
    const handles = {};
    const windows = {};

    async function shot(label, name) {
      mkdirSync(SHOTS, { recursive: true });
      await run('import', ['-window', String(windows[label]), path.join(SHOTS, `text-scale-${slug}-${name}.png`)], { env: display.env, timeoutMs: 20000 });
    }

    async function expectSeen(label, selector, where) {
      await session.switchTo(handles[label]);
      const unseen = await session.execute(UNSEEN, [selector]);
      assert.deepEqual(unseen, [], `${what}, ${where}: out of sight or cut`);
    }

    before(async () => {
      const binary = binaryPath('tavik-test');
      display = await startDisplay();
      await run('xrdb', ['-merge'], { env: display.env, input: `Xft.dpi: ${dpi}\n` });
      profile = createProfile();
      driver = await startDriver({ display, profile, env });
      session = await newSession(driver, { binary });
      handles.main = await session.switchToLabel('main');
      handles.circle = await session.switchToLabel('circle');
      await waitFor(
        async () => {
          const ids = await searchWindows(display.env, { name: '^Tavik$' });
          const sized = await Promise.all(ids.map(async (id) => ({ id, ...(await windowGeometry(display.env, id)) })));
          const big = sized.filter((w) => w.width > 200);
          const small = sized.filter((w) => w.width <= 200 && w.width >= 64);
          if (big.length !== 1 || small.length !== 1) return undefined;
          windows.main = big[0].id;
          windows.circle = small[0].id;
          return true;
        },
        { timeoutMs: 20000, what: 'the main window and the circle', describe: () => JSON.stringify(windows) },
      );
    });

    after(async () => {
      await session?.delete();
      await driver?.stop();
      profile?.cleanup();
      await display?.stop();
    });

    test('at home: every control and the heading are whole in the main window', async () => {
      await session.switchTo(handles.main);
      await waitFor(async () => (await session.execute('return document.querySelector("h1") !== null')) || undefined, { timeoutMs: 15000, what: 'the home heading' });
      await shot('main', 'home');
      await expectSeen('main', NEEDED, 'at home');
    });

    test('in a section: the current item, every control and the headings are whole', async () => {
      await session.switchTo(handles.main);
      const opened = await session.executeAsync(OPEN, ['Inbox']);
      assert.equal(opened.error, undefined, opened.error);
      await shot('main', 'section');
      await expectSeen('main', NEEDED, 'in the Inbox section');
      const current = await session.execute('return [...document.querySelectorAll("[aria-current]:not([aria-current=false])")].map((e) => e.textContent.trim())');
      assert.ok(current.includes('Inbox'), `the current item is not Inbox: ${JSON.stringify(current)}`);
    });

    test('the circle: its page fills its 64 x 64, the whole bubble and the initial in sight', async () => {
      await session.switchTo(handles.circle);
      const size = await session.execute('return [innerWidth, innerHeight]');
      assert.deepEqual(size, [64, 64], `${what}: the circle's page is not laid out at 64 x 64`);
      await shot('circle', 'circle');
      await expectSeen('circle', '.ov-circle, .ov-circle b', 'the circle');
    });
  });
}

// The desktop's text size changed while the app runs, as a settings panel does it (XSETTINGS
// Xft/DPI through xsettingsd, started before the app): after each change the main window holds
// its page whole again and the circle's page stays 64 x 64.
describe('text scale switched while the app runs', () => {
  const dpi = (value) => `Xft/DPI ${value * 1024}\n`;

  const app = underSettings(dpi(96));
  before(app.start);
  after(app.stop);

  for (const [step, value] of [[1, 192], [2, 96], [3, 192], [4, 144]]) {
    test(`change ${step}: Xft/DPI ${value}, the main page whole again and the circle's at 64 x 64`, async () => {
      app.settings.change(dpi(value));
      const last = {};
      await waitFor(
        async () => {
          await app.session.switchTo(app.handles.main);
          last.ratio = await app.session.execute('return outerWidth / innerWidth');
          last.unseen = await app.session.execute(UNSEEN, [NEEDED]);
          await app.session.switchTo(app.handles.circle);
          last.circle = await app.session.execute('return [innerWidth, innerHeight]');
          // The page zoomed by the new scale (the main window is never too small for it here).
          return (Math.abs(last.ratio - value / 96) < 0.02 && last.unseen.length === 0 && last.circle[0] === 64 && last.circle[1] === 64) || undefined;
        },
        { timeoutMs: 10000, intervalMs: 200, what: `the pages at Xft/DPI ${value}`, describe: () => JSON.stringify(last) },
      );
    });
  }
});
