// The circle's whole journey under the window managers of the common Linux
// desktops, each with its default settings, one launch each: placed round and
// on top, click-through at rest, summoned by the chord for a click that hides
// the main window, one that brings it back, and a drag; the typing focus never
// moves to the circle or through it. A screenshot per manager is left in
// build/screenshots/.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { activeWindow, clientList, focusedWindow, screenshot, topLevelOf, windowGeometry, windowState } from './lib/x11.mjs';
import { repoRoot, run, waitFor } from './lib/util.mjs';
import {
  SIDE, centreOf, clickAt, defaultSpot, holdChord, isMainShown, movePointer, readPlacement, releaseChord, sharedDisplay,
  startApp, startClickProbe, waitForCircleAt, waitForMainShown, waitForPlacement,
} from './lib/circle.mjs';

const SHOTS = path.join(repoRoot, 'build', 'screenshots');
const near = (a, b, tolerance = 12) => Math.abs(a.r - b.r) + Math.abs(a.g - b.g) + Math.abs(a.b - b.b) <= tolerance;

const desktops = [
  // Shaped: no compositing manager, so the circle is cut round and shows only its own pixels.
  { name: 'openbox', windowManager: 'openbox', shaped: true },
  { name: 'openbox-xcompmgr', windowManager: 'openbox', compositor: true },
  { name: 'xfwm4', windowManager: 'xfwm4' },
  { name: 'mutter', windowManager: 'mutter' },
  { name: 'kwin', windowManager: 'kwin' },
  { name: 'i3', windowManager: 'i3', shaped: true },
];

for (const desktop of desktops) {
  describe(`the circle under ${desktop.name}`, () => {
    const shared = sharedDisplay({ windowManager: desktop.windowManager, compositor: desktop.compositor ?? false });

    test('keeps its journey: on top and round, click-through at rest, summoned clicks and drag, focus untouched', async () => {
      const { display, env, cleanups } = shared;
      try {
        const { profile, app, main, circle, fail } = await startApp({ display, cleanups, painted: true });
        const spot = await defaultSpot(env);
        await waitForCircleAt(env, circle, spot).catch(fail);
        const g = await windowGeometry(env, circle);
        assert.deepEqual([g.width, g.height], [SIDE, SIDE], `the circle is ${g.width} x ${g.height}`);
        await waitForPlacement(profile, spot);

        // Unmanaged: in no task list, never asking for attention.
        assert.ok(!(await clientList(env)).includes(circle), 'the circle is in _NET_CLIENT_LIST');
        assert.ok(!(await windowState(env, circle)).includes('_NET_WM_STATE_DEMANDS_ATTENTION'), 'the circle asks for attention');

        // The window the user types in, under the circle and around it.
        const probe = await startClickProbe(env, { x: spot.x - 300, y: spot.y - 60, width: 380, height: 300 });
        cleanups.push(() => probe.stop());
        const p = await probe.geometry();
        const inProbe = (pt) => pt.x > p.x + 2 && pt.x < p.x + p.width - 2 && pt.y > p.y + 2 && pt.y < p.y + p.height - 2;
        const away = { x: p.x + 20, y: p.y + 20 };
        const moved = { x: spot.x - 240, y: spot.y + 120 };
        for (const at of [centreOf(g), centreOf({ ...g, ...moved }), away]) {
          assert.ok(inProbe(at), `the probe ${JSON.stringify(p)} does not cover ${JSON.stringify(at)}`);
        }
        const probeTop = await topLevelOf(env, probe.id);
        const focusOwner = async () => {
          const focused = await focusedWindow(env);
          return focused ? topLevelOf(env, focused) : null;
        };
        const typingStays = async (when) => assert.equal(await focusOwner(), probeTop, `the typing focus left the probe ${when}`);

        // Focus the probe with a click beside the circle: the manager raises it too.
        const circleShows = async (where, what) => {
          let last;
          await waitFor(async () => {
            const shot = await screenshot(env);
            const c = await windowGeometry(env, circle);
            const centre = shot.pixel(c.x + SIDE / 2, c.y + SIDE / 2);
            const corner = shot.pixel(c.x + 1, c.y + 1);
            const below = shot.pixel(c.x - 6, c.y + 1);
            last = { centre, corner, below, at: c };
            // Drawn in the middle; the window below shows at its corners.
            return !near(centre, below) && near(corner, below);
          }, { timeoutMs: 20000, intervalMs: 100, what: `the circle on top and round ${where} (${what})`, describe: async () => `last: ${JSON.stringify(last)}` });
        };
        let presses = probe.presses();
        await clickAt(env, away);
        await probe.waitForMore('ButtonPress', presses, { what: 'the probe to hear a click beside the circle' });
        await waitFor(async () => (await focusOwner()) === probeTop, { timeoutMs: 10000, what: 'the probe to take the focus' });
        await circleShows('after a click on the window below', 'probe raised');

        // At rest a click passes through to the window below.
        const centre = centreOf(g);
        presses = probe.presses();
        await clickAt(env, centre);
        await probe.waitForMore('ButtonPress', presses, { what: 'the probe to hear the click through the circle at rest' });
        assert.equal(await isMainShown(env, app.pid), true);

        // The disc's inside at rest, to see a summons leave no trace on it: a page
        // drawn without compositing that keeps the last frame's pixels would. Only
        // where it is cut round: translucent, it also shows the window below.
        const discPixels = async () => {
          const shot = await screenshot(env);
          const c = await windowGeometry(env, circle);
          const pixels = [];
          for (let y = 4; y < SIDE - 4; y += 2) {
            for (let x = 4; x < SIDE - 4; x += 2) {
              if (Math.hypot(x + 0.5 - SIDE / 2, y + 0.5 - SIDE / 2) <= SIDE / 2 - 5) pixels.push(shot.pixel(c.x + x, c.y + y));
            }
          }
          return pixels;
        };
        const atRest = await discPixels();
        const restsAsBefore = async (when) => {
          let unlike;
          await waitFor(async () => {
            const now = await discPixels();
            unlike = now.filter((px, i) => !near(px, atRest[i])).length;
            return unlike === 0;
          }, { timeoutMs: 10000, intervalMs: 100, what: `the circle at rest to look as before ${when}`, describe: async () => `${unlike} of ${atRest.length} pixels unlike` });
        };

        // Summoned: the circle takes the pointer, resting over it, from the window below.
        const summon = async () => {
          await movePointer(env, centre.x, centre.y);
          const leaves = probe.leaves();
          await holdChord(env);
          await probe.waitForMore('LeaveNotify', leaves, { what: 'the summoned circle to take the pointer' });
        };
        const dismiss = async () => {
          const enters = probe.enters();
          await releaseChord(env);
          await probe.waitForMore('EnterNotify', enters, { what: 'the released circle to let the pointer through' });
        };
        await summon();
        presses = probe.presses();
        await clickAt(env, centre);
        await waitForMainShown(env, app.pid, false, { timeoutMs: 20000 });
        await typingStays('when a summoned click hid the main window');
        await clickAt(env, centre);
        await waitForMainShown(env, app.pid, true, { timeoutMs: 20000 });
        await waitFor(async () => (await activeWindow(env)) === main, { timeoutMs: 10000, what: 'the main window to come back active' });
        assert.equal(probe.presses(), presses, 'a summoned click reached the window below');
        mkdirSync(SHOTS, { recursive: true });
        await screenshot(env, { keep: path.join(SHOTS, `${desktop.name}-circle.png`) });
        await dismiss();
        if (desktop.shaped) await restsAsBefore('the summons that hid and showed the main window');

        // The main window is back; the user goes on typing in the probe.
        assert.deepEqual(await probe.geometry(), p, 'the probe moved');
        presses = probe.presses();
        await clickAt(env, away);
        await probe.waitForMore('ButtonPress', presses, { what: 'the probe to hear a click after the main window came back' });
        await waitFor(async () => (await focusOwner()) === probeTop, { timeoutMs: 10000, what: 'the probe to take the focus again' });
        await circleShows('after the main window came back and the probe was clicked', 'probe raised again');

        // A summoned drag: the point grabbed stays under the pointer all the way.
        await summon();
        await run('xdotool', ['mousedown', '1'], { env });
        try {
          const steps = 12;
          for (let i = 1; i <= steps; i += 1) {
            await movePointer(env, centre.x + ((moved.x - spot.x) * i) / steps, centre.y + ((moved.y - spot.y) * i) / steps);
          }
          await waitForCircleAt(env, circle, moved);
        } finally {
          await run('xdotool', ['mouseup', '1'], { env });
        }
        assert.equal(await isMainShown(env, app.pid), true, 'the drag counted as a click');
        await typingStays('during a summoned drag');
        assert.equal(readPlacement(profile).text, `{"x":${spot.x},"y":${spot.y}}`, 'written before the summons ended');
        await dismiss();
        await waitForPlacement(profile, moved);

        // Released: click-through again at the new spot.
        presses = probe.presses();
        await clickAt(env, centreOf({ ...g, ...moved }));
        await probe.waitForMore('ButtonPress', presses, { what: 'the probe to hear the click through the moved circle' });
        await typingStays('after the journey');
        if (desktop.compositor) {
          // Compositing switched off: clear pixels would show black, so the circle is cut round.
          await display.stopCompositor();
          await circleShows('after the compositor stopped', 'cut round again');
        }
        assert.deepEqual(await windowGeometry(env, circle).then(({ x, y, width, height }) => ({ x, y, width, height })), { ...moved, width: SIDE, height: SIDE });
        assert.equal(app.exit, null, app.describe());
      } finally {
        await shared.stopAll();
      }
    });
  });
}
