// What the real application looks like: the main window at home and on a section in
// paper and dark, and the circle at rest, summoned and with the main window hidden.
// Then the keyboard focus on the theme switch and on a tree item, in both themes.
// Each look is checked at a few pixels against the design tokens and saved as a PNG
// (build/screenshots, or $TAVIK_SHOTS) for the README.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startDisplay } from './lib/display.mjs';
import { binaryPath, createProfile, launch } from './lib/app.mjs';
import { click, key, keyDown, keyUp, mouseMove, screenshot, searchWindows, windowGeometry, describeWindows } from './lib/x11.mjs';
import { waitForPaintedPage } from './lib/checks.mjs';
import { repoRoot, run, sleep, waitFor } from './lib/util.mjs';

const SHOTS = process.env.TAVIK_SHOTS ?? path.join(repoRoot, 'build', 'screenshots');

const TOKENS = {
  paper: { bg: '#dcd6c6', surface: '#e5e0d3', line: '#9d947f', text: '#2a251f', on: '#2a251f', onText: '#dcd6c6', switchBg: '#0d0c0c', switchText: '#d9d4cc', accent: '#a94620' },
  dark: { bg: '#0d0c0c', surface: '#121110', line: '#4a4340', text: '#d9d4cc', on: '#e5e0d3', onText: '#2a251f', switchBg: '#e5e0d3', switchText: '#2a251f', accent: '#c23a2b' },
};

const parse = (hex) => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
const far = (a, b) => Math.max(...parse(a).map((v, i) => Math.abs(v - parse(b)[i])));

// The scan lines darken one row in three, so of three rows one shows the plain colour.
function plain(shot, x, y) {
  const rows = [0, 1, 2].map((dy) => shot.hex(x, y + dy));
  return (hex) => Math.min(...rows.map((row) => far(row, hex)));
}

function expectColour(shot, x, y, hex, what, tolerance = 4) {
  const d = plain(shot, x, y)(hex);
  assert.ok(d <= tolerance, `${what} at ${x},${y}: ${[0, 1, 2].map((dy) => shot.hex(x, y + dy)).join(' ')} is not ${hex} (off by ${d})`);
}

async function save(env, geometry, name) {
  mkdirSync(SHOTS, { recursive: true });
  const whole = path.join(SHOTS, `.screen-${name}.png`);
  const shot = await screenshot(env, { keep: whole });
  const file = path.join(SHOTS, `${name}.png`);
  await run('/usr/bin/convert', [whole, '-crop', `${geometry.width}x${geometry.height}+${geometry.x}+${geometry.y}`, '+repage', file]);
  await run('rm', ['-f', whole]);
  return shot;
}

// Takes and saves screenshots until `checks` passes on one (the page repaints at its own pace
// on a busy machine); the last failure is reported when time runs out.
async function look(env, geometry, name, checks, { timeoutMs = 15000 } = {}) {
  let failure;
  const shot = await waitFor(async () => {
    const taken = await save(env, geometry, name);
    try {
      checks(taken);
      return taken;
    } catch (error) {
      failure = error;
      return undefined;
    }
  }, { timeoutMs, intervalMs: 300, what: `the look "${name}"`, describe: async () => String(failure?.message) });
  return shot;
}

describe('looks of the real application', () => {
  let display;
  let profile;
  let app;
  let main;
  let mainId;
  let env;

  before(async () => {
    binaryPath('tavik');
    display = await startDisplay({ compositor: true });
    env = display.env;
    profile = createProfile();
    app = launch({ display, profile });
    // Both windows are titled "Tavik"; the main one is the 1100x700 one.
    const id = await waitFor(async () => {
      for (const candidate of await searchWindows(env, { name: '^Tavik$', pid: app.pid })) {
        if ((await windowGeometry(env, candidate)).width === 1100) return candidate;
      }
      return undefined;
    }, { timeoutMs: 30000, what: 'the main window', describe: async () => `${await describeWindows(env)}; app: ${app.describe()}` });
    await waitForPaintedPage(env, id);
    mainId = id;
    main = await windowGeometry(env, id);
    // Park the pointer away from anything with a hover look.
    await mouseMove(env, 2, display.height - 2);
    await sleep(800);
  });

  after(async () => {
    await app?.stop();
    profile?.cleanup();
    await display?.stop();
  });

  // Window-relative spots of the 1100x700 main window (title bar 36, desk inset 14, status bar 28).
  const at = (x, y) => [main.x + x, main.y + y];

  function checkChrome(shot, theme, what) {
    const t = TOKENS[theme];
    expectColour(shot, ...at(600, 12), t.surface, `${what}: title bar`);
    expectColour(shot, ...at(600, 682), t.surface, `${what}: status bar`);
    expectColour(shot, ...at(5, 300), t.bg, `${what}: desk margin`);
  }

  test('home, paper', async () => {
    const t = TOKENS.paper;
    await look(env, main, 'main-home-paper', (shot) => {
      checkChrome(shot, 'paper', 'home paper');
      // Identity frame [14, 50, 386, 608] and tree frame [412, 50, 674, 608].
      expectColour(shot, ...at(406, 300), t.bg, 'gap between frames');
      expectColour(shot, ...at(900, 500), t.surface, 'tree frame');
      expectColour(shot, ...at(412, 300), t.line, 'tree frame border');
      expectColour(shot, ...at(410, 48), t.line, 'corner square beyond the frame', 6);
      expectColour(shot, ...at(200, 605), t.switchBg, 'theme switch in the other theme');
    });
  });

  test('home, dark, after pressing the theme switch', async () => {
    const t = TOKENS.dark;
    await click(env, ...at(200, 616));
    await mouseMove(env, 2, display.height - 2);
    await look(env, main, 'main-home-dark', (shot) => {
      checkChrome(shot, 'dark', 'home dark');
      expectColour(shot, ...at(900, 500), t.surface, 'tree frame');
      expectColour(shot, ...at(412, 300), t.line, 'tree frame border');
      expectColour(shot, ...at(200, 605), t.switchBg, 'theme switch in the other theme', 6);
    });
  });

  test('section, dark, after pressing Inbox', async () => {
    const t = TOKENS.dark;
    // Tree items stand 27 px apart below the group title: Cloud, Timers, Inbox.
    await click(env, ...at(460, 146));
    await mouseMove(env, 2, display.height - 2);
    await look(env, main, 'main-section-dark', (shot) => {
      checkChrome(shot, 'dark', 'section dark');
      // Section layout: identity [14, 50, 236, 132], tree [14, 194, 236, 428], page [262, 50, 824, 608].
      expectColour(shot, ...at(256, 400), t.bg, 'gap between tree and page');
      expectColour(shot, ...at(700, 500), t.surface, 'page frame');
      expectColour(shot, ...at(262, 400), t.line, 'page frame border');
      expectColour(shot, ...at(200, 290), t.on, 'current tree item');
    });
  });

  test('section, paper, after pressing the small switch', async () => {
    const t = TOKENS.paper;
    await click(env, ...at(132, 141));
    await mouseMove(env, 2, display.height - 2);
    await look(env, main, 'main-section-paper', (shot) => {
      checkChrome(shot, 'paper', 'section paper');
      expectColour(shot, ...at(256, 400), t.bg, 'gap between tree and page');
      expectColour(shot, ...at(700, 500), t.surface, 'page frame');
      expectColour(shot, ...at(200, 290), t.on, 'current tree item');
    });
  });

  test('keyboard focus: a ring inside the theme switch and inside a tree item, in dark and paper', async () => {
    // Section layout: the small switch spans x 29-234 around y 140, its label starting at 41
    // and its knob ending at 223; the Cloud item spans x 23-241 around y 236, its label starting
    // at 31. A ring shows between the edge and the content on both sides (where exactly within
    // that margin is the engine's business).
    const ringAcross = (shot, from, to, y, hex, what) => {
      let best = Infinity;
      for (let x = from; x <= to; x++) best = Math.min(best, plain(shot, ...at(x, y))(hex));
      assert.ok(best <= 8, `${what}: no pixel of ${hex} across x ${from}-${to} at y ${y} (closest off by ${best})`);
    };
    // The switch cross-fades its colours over .45s after a theme change: its own background at
    // its left edge first, so that a half-faded switch cannot pass for a ring.
    const switchRing = (shot, t, what) => {
      expectColour(shot, ...at(30, 140), t.switchBg, `${what}: switch background`, 6);
      ringAcross(shot, 31, 40, 140, t.switchText, `${what}: switch ring, left`);
      ringAcross(shot, 224, 234, 140, t.switchText, `${what}: switch ring, right`);
    };
    const itemRing = (shot, t, what) => {
      ringAcross(shot, 23, 30, 236, t.text, `${what}: Cloud ring, left`);
      ringAcross(shot, 232, 241, 236, t.text, `${what}: Cloud ring, right`);
    };
    // A click gives the switch the focus without a ring (and turns the theme dark); Tab and
    // Shift+Tab bring the focus back to it from the keyboard, which shows the ring.
    await click(env, ...at(132, 141));
    await mouseMove(env, 2, display.height - 2);
    await key(env, 'Tab', { window: mainId });
    await look(env, main, 'main-focus-item-dark', (shot) => {
      checkChrome(shot, 'dark', 'focus dark');
      itemRing(shot, TOKENS.dark, 'focus dark');
    });
    await key(env, 'shift+Tab');
    await look(env, main, 'main-focus-switch-dark', (shot) => switchRing(shot, TOKENS.dark, 'focus dark'));
    await key(env, 'space');
    await look(env, main, 'main-focus-switch-paper', (shot) => {
      checkChrome(shot, 'paper', 'focus paper');
      switchRing(shot, TOKENS.paper, 'focus paper');
    });
    await key(env, 'Tab');
    await look(env, main, 'main-focus-item-paper', (shot) => itemRing(shot, TOKENS.paper, 'focus paper'));
  });

  test('the circle: at rest, summoned, and summoned with the main window hidden', async () => {
    const circles = async () => {
      const ids = await searchWindows(env, { name: '^Tavik$', pid: app.pid });
      const found = [];
      for (const id of ids) {
        const g = await windowGeometry(env, id);
        if (g.width === 64 && g.height === 64) found.push(g);
      }
      return found;
    };
    const circle = await waitFor(async () => (await circles())[0], { timeoutMs: 20000, what: 'the 64x64 circle window', describe: () => describeWindows(env) });
    const t = TOKENS.paper;
    // Above the initial, inside the disc; and the disc's top edge (border, then the outline outside it).
    const disc = [circle.x + 32, circle.y + 12];
    const desktop = [circle.x + 1, circle.y + 1];

    const faintOver = (shot, hex) => {
      const under = parse(shot.hex(...desktop));
      return `#${parse(hex).map((v, i) => Math.round(v * 0.3 + under[i] * 0.7).toString(16).padStart(2, '0')).join('')}`;
    };
    // At rest the disc is drawn at 30 % over the desktop; open, it has the selected fill.
    await look(env, circle, 'circle-rest-open', (shot) => expectColour(shot, ...disc, faintOver(shot, t.on), 'faint open disc', 6));

    await keyDown(env, ['Super_L', 'Alt_L']);
    try {
      await look(env, circle, 'circle-called-open', (shot) => {
        expectColour(shot, ...disc, t.on, 'summoned open disc');
        expectColour(shot, circle.x + 32, circle.y + 3, t.accent, 'accent ring', 12);
      });
      await click(env, ...disc);
      await mouseMove(env, 2, display.height - 2);
      await look(env, circle, 'circle-called-closed', (shot) => expectColour(shot, ...disc, t.surface, 'summoned disc, main window hidden'));
      assert.equal((await searchWindows(env, { name: '^Tavik$', pid: app.pid })).length, 1, 'the main window is hidden');
    } finally {
      await keyUp(env, ['Super_L', 'Alt_L']);
    }
    await look(env, circle, 'circle-rest-closed', (shot) => expectColour(shot, ...disc, faintOver(shot, t.surface), 'faint closed disc', 6));
  });
});
