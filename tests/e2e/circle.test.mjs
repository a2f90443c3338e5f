// The circle in the real application: where it first appears and what it
// writes, the summon chord turning it from click-through into a button, a
// drag during a summons, the save when the main window closes, and the state
// a second launch sends to its page.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binaryPath, createProfile, launch } from './lib/app.mjs';
import { closeWindow, isMinimized, windowGeometry, describeWindows, searchWindows } from './lib/x11.mjs';
import { waitForMainWindow } from './lib/checks.mjs';
import { newSession, startDriver } from './lib/webdriver.mjs';
import { run, waitFor } from './lib/util.mjs';
import {
  CHORD, Pages, SIDE, centreOf, chordKeycodes, circleWindows, classesFor, clickAt, defaultSpot, drag, holdChord,
  isMainShown, movePointer, readPlacement, releaseChord, sharedDisplay, startApp, startClickProbe, waitForCircleAt, waitForCircleWindow, waitForMainShown,
  waitForPlacement,
} from './lib/circle.mjs';

describe('the circle', () => {
  // The compositor shows the circle's page, which tells when it can take a click.
  const shared = sharedDisplay({ compositor: true });
  const { cleanups, stopAll } = shared;
  let display;
  let env;

  before(async () => {
    ({ display, env } = shared);
    // The chord is read from the key map: both keys need keycodes of their own.
    const codes = await chordKeycodes(env);
    assert.ok(codes.Super_L.length > 0 && codes.Alt_L.length > 0, `keycodes: ${JSON.stringify(codes)}`);
  });

  // A fresh profile, the shipped executable, both windows up and the circle placed and shown.
  async function started() {
    const { profile, app, main, circle, fail } = await startApp({ display, cleanups, painted: true });
    const spot = await defaultSpot(env);
    await waitForCircleAt(env, circle, spot).catch(fail);
    return { profile, app, main, circle, spot };
  }

  test('with no circle.json the circle appears at the default spot and the file then holds exactly that point', async () => {
    try {
      const { profile, app, circle, spot } = await started();
      const g = await windowGeometry(env, circle);
      assert.deepEqual([g.x, g.y, g.width, g.height, g.mapState], [spot.x, spot.y, SIDE, SIDE, 'IsViewable']);
      // 1920x1080 with no panel: the right edge less 64 and 16, two fifths of 1016 down.
      if (display.width === 1920 && display.height === 1080) assert.deepEqual(spot, { x: 1840, y: 406 });
      const stored = await waitForPlacement(profile, spot);
      assert.equal(stored.text, `{"x":${spot.x},"y":${spot.y}}`);
      assert.deepEqual(await circleWindows(env, { pid: app.pid }), [circle], 'one circle window');
    } finally {
      await stopAll();
    }
  });

  test('a start after a killed save: the circle where circle.json says, the half-written temporary file gone', async () => {
    try {
      const profile = createProfile();
      const saved = { x: 200, y: 300 };
      mkdirSync(profile.appConfigDir, { recursive: true });
      writeFileSync(path.join(profile.appConfigDir, 'circle.json'), JSON.stringify(saved));
      const leftover = path.join(profile.appConfigDir, 'circle.json.tmp');
      writeFileSync(leftover, '{"x":12');
      const { app, circle, fail } = await startApp({ display, cleanups, profile });
      await waitForCircleAt(env, circle, saved).catch(fail);
      // Gone before the circle was placed.
      assert.deepEqual(readdirSync(profile.appConfigDir), ['circle.json'], app.describe());
      assert.equal(readFileSync(path.join(profile.appConfigDir, 'circle.json'), 'utf8'), JSON.stringify(saved));
    } finally {
      await stopAll();
    }
  });

  // A probe window under the circle, and the pointer resting over both.
  async function probeUnder(circle) {
    const g = await windowGeometry(env, circle);
    const centre = centreOf(g);
    const probe = await startClickProbe(env, { x: g.x - 100, y: g.y - 50, width: 160, height: 160 });
    cleanups.push(() => probe.stop());
    const p = await probe.geometry();
    assert.ok(centre.x > p.x && centre.x < p.x + p.width && centre.y > p.y && centre.y < p.y + p.height, `probe ${JSON.stringify(p)} is not under the circle ${JSON.stringify(g)}`);
    await movePointer(env, centre.x, centre.y);
    return { probe, centre };
  }

  // Holds the chord and waits for the circle to take the pointer from the probe.
  async function summon(probe) {
    const leaves = probe.leaves();
    await holdChord(env);
    await probe.waitForMore('LeaveNotify', leaves, { what: 'the summoned circle to take the pointer from the window below' });
  }

  async function dismiss(probe) {
    const enters = probe.enters();
    await releaseChord(env);
    await probe.waitForMore('EnterNotify', enters, { what: 'the released circle to let the pointer through to the window below' });
  }

  test('Super+Alt held: the circle takes clicks, one hides the main window and the next brings it back; released: clicks pass through', async () => {
    try {
      const { app, circle } = await started();
      const { probe, centre } = await probeUnder(circle);

      // At rest the press goes to the window below.
      let presses = probe.presses();
      await clickAt(env, centre);
      await probe.waitForMore('ButtonPress', presses, { what: 'the probe to hear the click through the circle at rest' });
      assert.equal(await isMainShown(env, app.pid), true);

      await summon(probe);
      presses = probe.presses();
      // The first press into a fresh page can take seconds to arrive.
      await clickAt(env, centre);
      await waitForMainShown(env, app.pid, false, { timeoutMs: 20000 });
      await clickAt(env, centre);
      await waitForMainShown(env, app.pid, true, { timeoutMs: 20000 });
      assert.equal(probe.presses(), presses, 'the summoned circle let a click through');

      await dismiss(probe);
      await clickAt(env, centre);
      await probe.waitForMore('ButtonPress', presses, { what: 'the probe to hear the click through the released circle' });
      assert.equal(await isMainShown(env, app.pid), true, 'a click through the released circle changed the main window');
      assert.equal(app.exit, null, app.describe());
    } finally {
      await stopAll();
    }
  });

  test('a drag during a summons moves the circle; circle.json gets the new point when the summons ends', async () => {
    try {
      const { profile, app, circle, spot } = await started();
      await waitForPlacement(profile, spot);
      const { probe, centre } = await probeUnder(circle);
      const by = { x: -240, y: 120 };

      await summon(probe);
      // Far enough that only a drag of the circle itself explains it.
      const movedFar = (g) => g.x <= spot.x + by.x / 2 && g.y >= spot.y + by.y / 2;
      await drag(env, centre, by, { until: async () => movedFar(await windowGeometry(env, circle)), settleMs: 5000 });
      const moved = await windowGeometry(env, circle);
      assert.ok(movedFar(moved), `the drag left the circle at ${JSON.stringify(moved)}`);
      assert.equal(moved.width, SIDE);
      // A move alone writes nothing: the file keeps the old point while the chord is held.
      assert.equal(readPlacement(profile).text, `{"x":${spot.x},"y":${spot.y}}`);

      await releaseChord(env);
      const stored = await waitForPlacement(profile, moved);
      assert.equal(stored.text, `{"x":${moved.x},"y":${moved.y}}`);
      assert.equal(app.exit, null, app.describe());
    } finally {
      await stopAll();
    }
  });

  // Holds the chord over the circle wherever it is now, with a probe below
  // that tells when it takes the pointer.
  async function summonWherever(circle) {
    const { probe, centre } = await probeUnder(circle);
    await summon(probe);
    return { probe, centre };
  }

  // Two clicks on the summoned circle: the main window hides, then comes back.
  async function clickTwice(app, point, what) {
    await clickAt(env, point);
    await waitForMainShown(env, app.pid, false).catch((e) => assert.fail(`${what}: the first click: ${e.message}`));
    await clickAt(env, point);
    await waitForMainShown(env, app.pid, true).catch((e) => assert.fail(`${what}: the second click: ${e.message}`));
  }

  test('a press 100 ms after the chord on a freshly started app counts', async () => {
    try {
      const { app, circle } = await started();
      const centre = centreOf(await windowGeometry(env, circle));
      await movePointer(env, centre.x, centre.y);
      await run('xdotool', ['keydown', ...CHORD, 'sleep', '0.1', 'click', '1'], { env });
      await waitForMainShown(env, app.pid, false);
      assert.equal(app.exit, null, app.describe());
    } finally {
      await stopAll();
    }
  });

  test('after a drag of the summoned circle the next click counts, in the same summons and in the next', async () => {
    try {
      const { profile, app, circle, spot } = await started();
      await waitForPlacement(profile, spot);
      const { probe: firstProbe, centre: start } = await summonWherever(circle);
      let centre = start;
      const first = { x: spot.x - 300, y: spot.y + 100 };
      const near = (g, p) => Math.abs(g.x - p.x) <= 40 && Math.abs(g.y - p.y) <= 40;
      await drag(env, centre, { x: first.x - spot.x, y: first.y - spot.y }, { until: async () => near(await windowGeometry(env, circle), first) });
      let moved = await windowGeometry(env, circle);
      assert.ok(near(moved, first), `the drag left the circle at ${JSON.stringify(moved)}`);
      await clickTwice(app, centreOf(moved), 'in the summons of the drag');

      // Another drag in the same summons, the chord let go (the placement is
      // written), then a new summons.
      centre = centreOf(moved);
      const second = { x: moved.x - 200, y: moved.y + 150 };
      await drag(env, centre, { x: second.x - moved.x, y: second.y - moved.y }, { until: async () => near(await windowGeometry(env, circle), second) });
      moved = await windowGeometry(env, circle);
      assert.ok(near(moved, second), `the second drag left the circle at ${JSON.stringify(moved)}`);
      await releaseChord(env);
      await waitForPlacement(profile, moved);
      await firstProbe.stop();
      await summonWherever(circle);
      await clickTwice(app, centreOf(moved), 'in the summons after the drag');
      assert.equal(app.exit, null, app.describe());
    } finally {
      await stopAll();
    }
  });

  // openbox offers minimize whatever the window's functions say, so the request is undone.
  test('the circle cannot be minimized: a request is undone at once', async () => {
    try {
      const { app, main, circle } = await started();

      // The window manager handles requests in order: once the main window is
      // minimized, the circle's request has been handled too.
      await run('xdotool', ['windowminimize', String(circle)], { env });
      await run('xdotool', ['windowminimize', String(main)], { env });
      await waitFor(() => isMinimized(env, main), { what: 'the main window to be minimized' });
      await waitFor(async () => !(await isMinimized(env, circle)) && (await windowGeometry(env, circle)).mapState === 'IsViewable', {
        what: 'the circle to be back on screen',
        describe: async () => JSON.stringify(await windowGeometry(env, circle)),
      });

      // It still works: a click on the summoned circle brings the main window back.
      const { centre } = await summonWherever(circle);
      await clickAt(env, centre);
      await waitFor(async () => !(await isMinimized(env, main)), { what: 'the main window to come back' });
      assert.equal(app.exit, null, app.describe());
    } finally {
      await stopAll();
    }
  });

  test('closing the main window ends the process with status 0, saves the placement and takes the circle along', async () => {
    try {
      const { profile, app, main, circle, spot } = await started();
      await waitForPlacement(profile, spot);
      // A move by the window manager is only remembered; the close writes it.
      const target = { x: 300, y: 200 };
      await run('xdotool', ['windowmove', String(circle), String(target.x), String(target.y)], { env });
      await waitForCircleAt(env, circle, target);
      assert.equal(readPlacement(profile).text, `{"x":${spot.x},"y":${spot.y}}`, 'a move wrote circle.json at once');

      await closeWindow(env, main);
      assert.deepEqual(await app.waitExit({ timeoutMs: 15000 }), { code: 0, signal: null }, app.describe());
      assert.equal(readPlacement(profile).text, `{"x":${target.x},"y":${target.y}}`);
      assert.deepEqual(await searchWindows(env, { pid: app.pid }), [], 'a window outlived the process');

      // The next start takes the stored point and leaves the file as it is.
      const again = launch({ display, profile });
      cleanups.push(() => again.stop());
      const next = await waitForCircleWindow(env, { pid: again.pid });
      await waitForCircleAt(env, next, target);
      assert.equal(readPlacement(profile).text, `{"x":${target.x},"y":${target.y}}`);
    } finally {
      await stopAll();
    }
  });

  test('a second launch publishes the state: the circle page shows the main window open again', async () => {
    const profile = createProfile();
    const driver = await startDriver({ display, profile });
    const session = await newSession(driver, { binary: binaryPath('tavik-test') });
    cleanups.push(async () => {
      await session.delete();
      await driver.stop();
      profile.cleanup();
    });
    try {
      const pages = await Pages.open(session);
      await pages.record();
      const circle = await waitForCircleWindow(env);
      const centre = centreOf(await windowGeometry(env, circle));
      const mainId = await waitForMainWindow(env);

      // Hide the main window through the circle, so the page shows open false.
      await holdChord(env);
      await pages.waitForSummons();
      await clickAt(env, centre);
      await waitFor(async () => (await windowGeometry(env, mainId)).mapState === 'IsUnMapped', { timeoutMs: 20000, what: 'the main window to hide' });
      await releaseChord(env);
      await pages.waitForCircle((look) => look.className === classesFor({ called: false, open: false }), 'called false, open false');
      const heard = (await pages.circle()).heard.length;

      const second = launch({ display, profile, binary: binaryPath('tavik-test') });
      assert.deepEqual(await second.waitExit({ timeoutMs: 15000 }), { code: 0, signal: null }, second.describe());
      const look = await pages.waitForCircle((l) => l.className === classesFor({ called: false, open: true }), 'open true');
      assert.equal(look.pressed, 'true');
      assert.ok(look.heard.length > heard, 'no state reached the page');
      assert.deepEqual(look.heard.at(-1).payload, { called: false, open: true });
      await waitFor(async () => (await windowGeometry(env, mainId)).mapState === 'IsViewable', { what: 'the main window to be back' });
    } finally {
      await stopAll();
    }
  });
});
