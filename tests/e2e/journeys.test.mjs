// Journeys across both windows of the real application: one summons and
// click step by step, the theme followed by the circle, a reloaded circle
// page, minimizing and bringing back, the ways the process ends, a circle
// window that cannot be made, and a long run of summons.
// TAVIK_SOAK_CYCLES (200) sets the soak's length, TAVIK_SOAK_RSS_KIB (8192)
// the growth of the host's resident memory it allows after a warm-up.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { binaryPath, createProfile, launch } from './lib/app.mjs';
import {
  closeWindow, describeWindows, isMinimized, screenshot, searchWindows, windowGeometry, windowPid,
} from './lib/x11.mjs';
import { colourShare, waitForMainWindow, waitForPaintedPage } from './lib/checks.mjs';
import { newSession, startDriver } from './lib/webdriver.mjs';
import { run, sleep, waitFor } from './lib/util.mjs';
import {
  Pages, centreOf, circleWindows, classesFor, clickAt, defaultSpot, drag, holdChord, instancesOf,
  isMainShown, placementPath, readPlacement, releaseChord, residentKiB, sharedDisplay, shownState, startClickProbe,
  startApp, waitForCircleAt, waitForCircleWindow, waitForMainShown, waitForPlacement,
} from './lib/circle.mjs';

const PAPER_SURFACE = '#e5e0d3';
const DARK_BG = '#0d0c0c';
const DARK_SURFACE = '#121110';

// Consecutive repeats dropped: a focus change of the main window republishes
// the same state, which the journeys do not count.
function distinct(states) {
  const out = [];
  for (const s of states) {
    const last = out.at(-1);
    if (!last || last.called !== s.called || last.open !== s.open) out.push(s);
  }
  return out;
}

describe('journeys across both windows', () => {
  // The compositor makes the circle's transparent page show as it would.
  const shared = sharedDisplay({ compositor: true });
  const { cleanups } = shared;
  let display;
  let env;
  let testBinary;

  before(async () => {
    ({ display, env } = shared);
    testBinary = binaryPath('tavik-test');
  });

  async function stopAll() {
    await shared.stopAll();
    // The next journey looks windows up by title: let this one's go first.
    await waitFor(async () => (await searchWindows(env, { name: '^Tavik$' })).length === 0, {
      timeoutMs: 15000,
      what: 'the windows of the last journey to go',
      describe: () => describeWindows(env),
    });
  }

  // The test build under WebKitWebDriver, from a fresh profile (or `profile`).
  async function startedPages({ profile = createProfile(), keepProfile = false } = {}) {
    const driver = await startDriver({ display, profile });
    let session;
    cleanups.push(async () => {
      await session?.delete();
      await driver.stop();
      if (!keepProfile) profile.cleanup();
    });
    session = await newSession(driver, { binary: testBinary });
    const pages = await Pages.open(session);
    await pages.record();
    const main = await waitForMainWindow(env);
    const circle = await waitForCircleWindow(env);
    const pid = await windowPid(env, main);
    await waitForCircleAt(env, circle, await defaultSpot(env));
    return { profile, session, pages, main, circle, pid };
  }

  // The shipped executable, screen level only, with its exit status.
  async function startedApp(options = {}) {
    return startApp({ display, cleanups, ...options });
  }

  test('the road of one summons and click, step by step', async (t) => {
    try {
      const { profile, pages, main, circle, pid } = await startedPages();
      const spot = await defaultSpot(env);
      await waitForPlacement(profile, spot);
      const rest = await pages.circle();
      assert.equal(rest.window, 'circle');
      assert.deepEqual(shownState(rest), { called: false, open: true });
      const from = rest.heard.length;

      // 1-2. The chord: the page hears called and open, and its classes change.
      const pressedAt = Date.now();
      await holdChord(env);
      let look = await pages.waitForCircle((l) => l.className === classesFor({ called: true, open: true }), 'the summoned look');
      assert.equal(look.pressed, 'true');
      assert.deepEqual(look.heard[from].payload, { called: true, open: true }, 'the first state after the chord');
      t.diagnostic(`chord to state in the page: ${look.heard[from].at - pressedAt} ms (xdotool start-up included)`);

      // 3-4. Press and release without moving: the main window hides, open turns false.
      const centre = centreOf(await windowGeometry(env, circle));
      await clickAt(env, centre);
      await waitForMainShown(env, pid, false, { timeoutMs: 20000 });
      look = await pages.waitForCircle((l) => l.className === classesFor({ called: true, open: false }), 'called, not open');
      assert.equal(look.pressed, 'false');

      // A drag during the summons moves the circle; nothing is written yet.
      const by = { x: -200, y: 150 };
      const movedFar = (g) => g.x <= spot.x + by.x / 2 && g.y >= spot.y + by.y / 2;
      let moved;
      await waitFor(async () => {
        await drag(env, centre, by, { until: async () => movedFar(await windowGeometry(env, circle)) });
        moved = await windowGeometry(env, circle);
        return movedFar(moved);
      }, { timeoutMs: 20000, intervalMs: 200, what: 'the drag to move the circle', describe: async () => `circle at ${JSON.stringify(moved)}` });
      assert.equal(readPlacement(profile).text, `{"x":${spot.x},"y":${spot.y}}`);

      // Let go and take the keys again at once: the countdown is cancelled, no state goes out.
      const letGoAt = Date.now();
      await run('xdotool', ['keyup', 'Super_L', 'Alt_L', 'keydown', 'Alt_L', 'Super_L'], { env });

      // 5. Released: called turns false on the fourth reading without the chord.
      const releasedAt = Date.now();
      await releaseChord(env);
      look = await pages.waitForCircle((l) => l.className === classesFor({ called: false, open: false }), 'the resting look, not open');
      const last = look.heard.at(-1);
      assert.deepEqual(last.payload, { called: false, open: false });
      // Four readings 40 ms apart: at least three sleeps (120 ms) after the first
      // reading without the chord. That reading may be the one taken while the keys
      // were let go just above, when the next reading comes only after the release
      // (the keys were held again for less than one reading), so the count starts
      // there at the earliest. The page's clock agrees with this process's within a
      // few ms; the bound leaves room for that and still catches a summons that ends
      // on the first or second missed reading. The exact count is unit-tested.
      assert.ok(last.at - letGoAt >= 90, `called turned false ${last.at - letGoAt} ms after the keys were first let go`);
      t.diagnostic(`release to state in the page: ${last.at - releasedAt} ms`);
      assert.deepEqual(
        distinct(look.heard.slice(from).map((h) => h.payload)),
        [{ called: true, open: true }, { called: true, open: false }, { called: false, open: false }],
        'the states of one summons',
      );

      const stored = await waitForPlacement(profile, moved);
      assert.equal(stored.text, `{"x":${moved.x},"y":${moved.y}}`);

      // The mouse passes through again: a window below hears the click, nothing else changes.
      const probe = await startClickProbe(env, { x: moved.x - 40, y: moved.y - 40, width: 150, height: 150 });
      cleanups.push(() => probe.stop());
      const presses = probe.presses();
      const heard = look.heard.length;
      await clickAt(env, centreOf(moved));
      await waitFor(() => probe.presses() > presses, { what: 'the window under the circle to hear the click' });
      assert.equal(await isMainShown(env, pid), false);
      assert.equal((await pages.circle()).heard.length, heard, 'a click through the circle reached the host');
      assert.equal((await windowGeometry(env, main)).mapState, 'IsUnMapped');
    } finally {
      await stopAll();
    }
  });

  test('toggling the theme in the main window switches the circle at once, both ways', async () => {
    try {
      const { pages, main } = await startedPages();
      assert.equal(await pages.mainTheme(), null);
      assert.equal((await pages.circle()).theme, null);
      for (const theme of ['dark', null, 'dark']) {
        await pages.clickElement('main', '.ov-switch', main, env);
        await waitFor(async () => (await pages.mainTheme()) === theme, { what: `the main window's theme to be ${theme}` });
        await pages.waitForCircle((l) => l.theme === theme, `data-theme ${theme}`, { timeoutMs: 3000 });
        assert.equal(await pages.in('main', "return localStorage.getItem('orvane.theme')"), theme ?? 'paper');
      }
    } finally {
      await stopAll();
    }
  });

  test('removing the stored theme in another page turns the circle to paper; clearing the storage does not', async () => {
    try {
      const { pages, main } = await startedPages();
      await pages.clickElement('main', '.ov-switch', main, env);
      await pages.waitForCircle((l) => l.theme === 'dark', 'dark');
      await pages.in('circle', "window.__ovKeys = []; addEventListener('storage', (e) => window.__ovKeys.push(e.key)); return true");

      // Cleared, then a marker key: once the marker arrives the clear has been seen too.
      await pages.in('main', "localStorage.clear(); localStorage.setItem('orvane.marker', '1'); return true");
      await waitFor(async () => (await pages.in('circle', 'return window.__ovKeys')).includes('orvane.marker'), { what: 'the marker to reach the circle' });
      assert.deepEqual(await pages.in('circle', 'return window.__ovKeys'), [null, 'orvane.marker']);
      assert.equal((await pages.circle()).theme, 'dark', 'clearing the storage changed the circle');

      await pages.in('main', "localStorage.setItem('orvane.theme', 'dark'); localStorage.removeItem('orvane.theme'); return true");
      await pages.waitForCircle((l) => l.theme === null, 'paper', { timeoutMs: 3000 });
      assert.equal(await pages.mainTheme(), 'dark', 'the main window does not follow other pages');
    } finally {
      await stopAll();
    }
  });

  test('a stored "dark" shows dark in both windows from the first paint', async (t) => {
    const profile = createProfile();
    try {
      // First run: choose dark, close by the page's own control.
      {
        const { pages, main } = await startedPages({ profile, keepProfile: true });
        await pages.clickElement('main', '.ov-switch', main, env);
        await waitFor(async () => (await pages.in('main', "return localStorage.getItem('orvane.theme')")) === 'dark', { what: 'dark to be stored' });
        await pages.clickElement('main', '.ov-wc button[aria-label=Close]', main, env);
        await waitFor(async () => (await searchWindows(env, { name: '^Tavik$' })).length === 0, { what: 'the first run to end' });
        await stopAll();
      }

      // Second run: watch the screen from launch until the dark page is painted.
      const shots = [];
      const deadline = Date.now() + 60000;
      const watch = (async () => {
        let g = null;
        while (Date.now() < deadline) {
          if (!g) {
            for (const id of await searchWindows(env, { name: '^Tavik$' })) {
              const candidate = await windowGeometry(env, id).catch(() => null);
              if (candidate && candidate.width === 1100) g = candidate;
            }
            if (!g) {
              await sleep(20);
              continue;
            }
          }
          const shot = await screenshot(env);
          const look = {
            bare: colourShare(shot, g, '#dcd6c6', { step: 7 }),
            paperSurface: colourShare(shot, g, PAPER_SURFACE, { step: 7, tolerance: 2 }),
            dark: colourShare(shot, g, DARK_BG, { step: 7, tolerance: 2 }) + colourShare(shot, g, DARK_SURFACE, { step: 7, tolerance: 2 }),
          };
          shots.push(look);
          if (look.dark > 0.5) return;
        }
      })();
      const { pages } = await startedPages({ profile, keepProfile: true });
      await watch;
      assert.ok(shots.length > 0 && shots.at(-1).dark > 0.5, `never saw the dark page: ${JSON.stringify(shots)}`);
      // Before the page paints the window shows its plain background; a painted paper page has its surfaces.
      const paperFrames = shots.filter((s) => s.paperSurface > 0.1);
      t.diagnostic(`${shots.length} screenshot(s) of the main window: ${shots.filter((s) => s.bare > 0.98).length} before the page painted, then dark`);
      assert.deepEqual(paperFrames, [], `paper frames among ${shots.length} screenshots`);

      assert.equal(await pages.mainTheme(), 'dark');
      // The circle follows storage events only, and the main window's write of the
      // same value raises none: its mark comes from the script at the head of the page.
      const circle = await pages.circle();
      assert.equal(circle.theme, 'dark');
      assert.equal(circle.window, 'circle');
    } finally {
      await stopAll();
      profile.cleanup();
    }
  });

  test('reloading the circle page marks the root again, announces itself and receives the current state', async () => {
    try {
      const { pages, circle, pid } = await startedPages();
      // Make the current state differ from the page's default (open).
      await holdChord(env);
      await pages.waitForSummons();
      await clickAt(env, centreOf(await windowGeometry(env, circle)));
      await waitForMainShown(env, pid, false, { timeoutMs: 20000 });
      await releaseChord(env);
      await pages.waitForCircle((l) => l.className === classesFor({ called: false, open: false }), 'not open');

      await pages.in('circle', 'location.reload(); return true');
      // A fresh document has no recorder; it must still come to show open false.
      const look = await pages.waitForCircle(
        (l) => l.heard === null && l.className === classesFor({ called: false, open: false }),
        'the reloaded page with the current state',
        { timeoutMs: 20000 },
      );
      assert.equal(look.window, 'circle');
      assert.equal(look.pressed, 'false');
    } finally {
      await stopAll();
    }
  });

  test('minimizing with the main window\'s own control sends open false; a second launch brings it back and sends open true', async () => {
    try {
      const { profile, pages, main } = await startedPages();
      await pages.clickElement('main', '.ov-wc button[aria-label=Minimize]', main, env);
      await waitFor(() => isMinimized(env, main), { what: 'the main window to be minimized' });
      let look = await pages.waitForCircle((l) => l.className === classesFor({ called: false, open: false }), 'open false');
      assert.deepEqual(look.heard.at(-1).payload, { called: false, open: false });

      const second = launch({ display, profile, binary: testBinary });
      assert.deepEqual(await second.waitExit({ timeoutMs: 15000 }), { code: 0, signal: null }, second.describe());
      look = await pages.waitForCircle((l) => l.className === classesFor({ called: false, open: true }), 'open true');
      assert.equal(look.pressed, 'true');
      assert.equal(await isMinimized(env, main), false);
      assert.equal((await windowGeometry(env, main)).mapState, 'IsViewable');
    } finally {
      await stopAll();
    }
  });

  // [how, close(main geometry, main id)]
  const closings = [
    ['its own Close control', async (g) => clickAt(env, { x: g.x + g.width - 20, y: g.y + 18 })],
    ['the window manager (Alt+F4)', async (g, id) => closeWindow(env, id)],
  ];
  for (const [how, close] of closings) {
    test(`closing the main window by ${how} exits 0 with the placement saved and the circle gone`, async () => {
      try {
        const { profile, app, main, circle } = await startedApp();
        await waitForPlacement(profile, await defaultSpot(env));
        const geometry = (await waitForPaintedPage(env, main)).geometry;
        const target = { x: 120, y: 900 };
        await run('xdotool', ['windowmove', String(circle), String(target.x), String(target.y)], { env });
        await waitForCircleAt(env, circle, target);

        await close(geometry, main);
        assert.deepEqual(await app.waitExit({ timeoutMs: 15000 }), { code: 0, signal: null }, app.describe());
        assert.equal(readPlacement(profile).text, `{"x":${target.x},"y":${target.y}}`);
        assert.deepEqual(await circleWindows(env, { pid: app.pid }), []);
        assert.doesNotMatch(app.stderr, /circle:/, app.describe());
      } finally {
        await stopAll();
      }
    });
  }

  test('when the circle window cannot be made: "circle: no window: " on stderr, the main window works and closing exits 0', async () => {
    try {
      const { profile, app, main } = await startedApp({ binary: testBinary, extraEnv: { OV_TEST_FAIL_WINDOW: 'circle' }, withCircle: false });
      await waitFor(() => /^circle: no window: \S/m.test(app.stderr), { timeoutMs: 30000, what: 'the circle line on stderr', describe: async () => app.describe() });
      // Besides the notice a root start always writes.
      assert.equal(app.stderr.split('\n').filter((line) => line && !line.includes(': running as root: ')).length, 1, app.describe());
      const { geometry } = await waitForPaintedPage(env, main);
      assert.deepEqual(await circleWindows(env, { pid: app.pid }), []);
      assert.equal(existsSync(placementPath(profile)), false, 'a placement was written without a circle');

      // The main window still answers: its theme switch turns it dark.
      await clickAt(env, { x: geometry.x + 200, y: geometry.y + 616 });
      await waitFor(async () => colourShare(await screenshot(env), geometry, DARK_BG, { step: 7, tolerance: 2 }) > 0.05, { what: 'the main window to turn dark' });

      // The summon chord does nothing now: the process goes on and closes cleanly.
      await holdChord(env);
      await releaseChord(env);
      await closeWindow(env, main);
      assert.deepEqual(await app.waitExit({ timeoutMs: 15000 }), { code: 0, signal: null }, app.describe());
    } finally {
      await stopAll();
    }
  });

  test('soak: summon, click and release many times', async (t) => {
    const cycles = Number(process.env.TAVIK_SOAK_CYCLES ?? 200);
    assert.ok(Number.isInteger(cycles) && cycles > 0, `TAVIK_SOAK_CYCLES=${process.env.TAVIK_SOAK_CYCLES} is not a positive count`);
    // Growth allowed over the run, after a warm-up of a few cycles.
    const boundKiB = Number(process.env.TAVIK_SOAK_RSS_KIB ?? 8 * 1024);
    try {
      const { profile, pages, circle, pid } = await startedPages();
      const centre = centreOf(await windowGeometry(env, circle));
      const from = (await pages.circle()).heard.length;
      const warmUp = Math.min(10, Math.max(1, Math.floor(cycles / 10)));
      let baseline = null;
      const started = Date.now();

      for (let i = 1; i <= cycles; i += 1) {
        const wasShown = await isMainShown(env, pid);
        await holdChord(env);
        await pages.waitForSummons();
        await clickAt(env, centre);
        await waitForMainShown(env, pid, !wasShown, { timeoutMs: 20000 });
        await releaseChord(env);
        await pages.waitForCircle((l) => l.className === classesFor({ called: false, open: !wasShown }), `cycle ${i}: the summons over`);
        if (i === warmUp) baseline = residentKiB(pid);
      }

      const elapsed = Math.round((Date.now() - started) / 1000);
      const finalKiB = residentKiB(pid);
      const growth = finalKiB - baseline;
      t.diagnostic(`${cycles} cycles in ${elapsed} s; host resident memory ${baseline} KiB after ${warmUp} cycle(s), ${finalKiB} KiB at the end: growth ${growth} KiB (bound ${boundKiB} KiB)`);

      assert.deepEqual(instancesOf(testBinary, profile), [pid], 'one process of the application');
      // The states: every cycle is called+open, called+not open (or the reverse), then released.
      const look = await pages.circle();
      const states = distinct(look.heard.slice(from).map((h) => h.payload));
      const expected = [];
      let open = true;
      for (let i = 0; i < cycles; i += 1) {
        expected.push({ called: true, open }, { called: true, open: !open }, { called: false, open: !open });
        open = !open;
      }
      assert.deepEqual(states, expected, 'the states heard by the circle page');
      assert.deepEqual(shownState(look), { called: false, open: await isMainShown(env, pid) });
      const g = await windowGeometry(env, circle);
      const stored = readPlacement(profile);
      assert.deepEqual([stored.x, stored.y], [g.x, g.y], 'circle.json and the window disagree');
      assert.ok(growth <= boundKiB, `host resident memory grew by ${growth} KiB (bound ${boundKiB} KiB)`);
    } finally {
      await stopAll();
    }
  });
});
