// The circle under a screen locker: while i3lock or xsecurelock holds the
// screen, neither a window that maps, nor a second launch, nor the chord
// brings the circle above the lock screen; once the locker goes, the circle
// is on top again without anything else happening. What shows is read from
// the screen itself (Xvfb's framebuffer), many times a second.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './lib/app.mjs';
import { searchWindows, windowGeometry } from './lib/x11.mjs';
import { run, spawnGroup, killGroup, waitFor } from './lib/util.mjs';
import {
  SIDE, defaultSpot, holdChord, releaseChord, sharedDisplay, startApp, startClickProbe, waitForCircleAt, waitForPaintedCircle,
} from './lib/circle.mjs';

const WHITE = '#ffffff';
// How long a lock is watched after each thing that happens under it: the
// circle raised itself within a few milliseconds of each when it did.
const WATCH_MS = 1500;

const lockers = [
  { name: 'i3lock', command: 'i3lock', args: ['--nofork', '--color=ff00ff'] },
  // It also covers the compositor's overlay window where there is one; its blank is black or white by compositor.
  { name: 'xsecurelock', command: 'xsecurelock', args: [], env: { XSECURELOCK_SAVER: 'saver_blank' } },
];

const desktops = [
  { name: 'openbox + xcompmgr', windowManager: 'openbox', compositor: true },
  { name: 'mutter', windowManager: 'mutter' },
];

const parse = (hex) => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
const near = (a, b, tolerance = 12) => parse(a).reduce((sum, v, i) => sum + Math.abs(v - parse(b)[i]), 0) <= tolerance;

// Points of the circle's disc, well inside its edge, where its own drawing shows.
function discPoints(g) {
  const points = [];
  for (let y = 12; y < SIDE - 12; y += 8) {
    for (let x = 12; x < SIDE - 12; x += 8) {
      if (Math.hypot(x + 0.5 - SIDE / 2, y + 0.5 - SIDE / 2) <= SIDE / 2 - 10) points.push({ x: g.x + x, y: g.y + y });
    }
  }
  return points;
}

for (const desktop of desktops) {
  describe(`the circle under a screen locker, ${desktop.name}`, () => {
    const shared = sharedDisplay({ windowManager: desktop.windowManager, compositor: desktop.compositor ?? false, framebuffer: true });

    test('starts under i3lock when launched while it runs, and shows once it goes', async () => {
      const { display, env, cleanups } = shared;
      try {
        const pixel = display.pixel;
        const spot = await defaultSpot(env);
        const g = { x: spot.x, y: spot.y };
        const lock = spawnGroup('i3lock', ['--nofork', '--color=ff00ff'], { env });
        cleanups.push(() => killGroup(lock));
        await waitFor(() => pixel(g.x + SIDE / 2, g.y + SIDE / 2) === '#ff00ff' && pixel(20, 20) === '#ff00ff', { timeoutMs: 20000, what: 'i3lock to cover the screen' });
        const { app, circle, fail } = await startApp({ display, cleanups });
        await waitForCircleAt(env, circle, spot).catch(fail);
        // Mapped, and drawn once its page has loaded: none of it shows.
        const disc = discPoints(g);
        const deadline = Date.now() + 3 * WATCH_MS;
        while (Date.now() < deadline) {
          const showing = disc.map(({ x, y }) => pixel(x, y)).filter((seen) => seen !== '#ff00ff');
          assert.deepEqual(showing, [], 'the circle that started under i3lock shows above it');
          await new Promise((resolve) => setImmediate(resolve));
        }
        // Stacked under it too, as it may not have drawn yet (xwininfo lists the topmost first).
        const { stdout } = await run('xwininfo', ['-root', '-children'], { env });
        const order = [...stdout.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => Number(m[1]));
        const locker = [...stdout.matchAll(/^\s+(0x[0-9a-f]+) "i3lock"/gm)].map((m) => Number(m[1]))[0];
        assert.ok(order.indexOf(circle) > order.indexOf(locker) && order.indexOf(locker) >= 0, `the circle ${circle} is not under i3lock ${locker}: ${stdout}`);
        await killGroup(lock);
        await waitForPaintedCircle(env, circle).catch(fail);
        assert.equal(app.exit, null, app.describe());
      } finally {
        await shared.stopAll();
      }
    });

    for (const locker of lockers) {
      test(`stays under ${locker.name} whatever happens, and is on top again once it goes`, async () => {
        const { display, env, cleanups } = shared;
        try {
          const pixel = display.pixel;
          const { profile, app, circle, fail } = await startApp({ display, cleanups, painted: true });
          const spot = await defaultSpot(env);
          await waitForCircleAt(env, circle, spot).catch(fail);
          const g = await windowGeometry(env, circle);
          const disc = discPoints(g);
          // A white window at the far side, to see the lock screen arrive and go.
          const far = await startClickProbe(env, { x: 40, y: 40, width: 200, height: 200 });
          cleanups.push(() => far.stop());
          const reference = { x: 140, y: 140 };
          await waitFor(() => pixel(reference.x, reference.y) === WHITE, { what: 'the white window at the far side to show' });
          // And a point of the bare desktop: the lock screen is what shows the same at both.
          const bare = { x: 140, y: display.height - 140 };
          const unlocked = pixel(bare.x, bare.y);
          let lockColour = null;

          // Where the lock screen is what shows, every pixel of the disc is its colour
          // or, for a moment before the locker raises itself again, that of a window
          // just mapped under it. The circle's own drawing is neither.
          const circleShowsAt = () => disc.filter(({ x, y }) => {
            const seen = pixel(x, y);
            return !near(seen, lockColour) && seen !== WHITE;
          });
          const watch = async (what) => {
            const deadline = Date.now() + WATCH_MS;
            let samples = 0;
            while (Date.now() < deadline) {
              const showing = circleShowsAt();
              samples += 1;
              assert.deepEqual(showing.map(({ x, y }) => `${x},${y} ${pixel(x, y)}`), [], `the circle shows above ${locker.name} ${what} (sample ${samples})`);
              await new Promise((resolve) => setImmediate(resolve));
            }
            assert.ok(samples > 20, `only ${samples} looks at the screen in ${WATCH_MS} ms`);
          };

          for (let round = 1; round <= 2; round += 1) {
            const lock = spawnGroup(locker.command, locker.args, { env: { ...env, ...locker.env } });
            cleanups.push(() => killGroup(lock));
            await waitFor(() => {
              if (lock.exit) throw new Error(`${locker.name} exited: ${JSON.stringify(lock.exit)} ${lock.stderr.trim()}`);
              const [a, b] = [pixel(reference.x, reference.y), pixel(bare.x, bare.y)];
              if (a !== b || (a === WHITE && b === unlocked)) return false;
              lockColour = a;
              return circleShowsAt().length === 0;
            }, { timeoutMs: 20000, what: `${locker.name} to cover the screen and the circle (round ${round})`, describe: async () => `at the reference ${pixel(reference.x, reference.y)}, on the bare desktop ${pixel(bare.x, bare.y)}, on the disc ${disc.map(({ x, y }) => pixel(x, y)).join(' ')}` });

            // A normal window maps right where the circle is.
            const cover = await startClickProbe(env, { x: g.x - 60, y: g.y - 60, width: 200, height: 200 });
            cleanups.push(() => cover.stop());
            await watch(`when a window mapped (round ${round})`);

            // A second launch wakes the first instance, which brings its main window back.
            const again = launch({ display, profile });
            const exit = await again.waitExit({ timeoutMs: 20000 });
            assert.deepEqual(exit, { code: 0, signal: null }, `the second launch: ${again.describe()}`);
            await watch(`after a second launch (round ${round})`);

            // The chord, held and let go.
            await holdChord(env);
            try {
              await watch(`while the chord is held (round ${round})`);
            } finally {
              await releaseChord(env);
            }
            await watch(`after the chord was let go (round ${round})`);

            // Unlocked: on top of the window that mapped under the lock, at once.
            await killGroup(lock);
            await waitFor(() => pixel(reference.x, reference.y) === WHITE && circleShowsAt().length === disc.length, {
              timeoutMs: 5000,
              what: `the circle on top of the window mapped under the lock once ${locker.name} went (round ${round})`,
              describe: async () => `on the disc ${disc.map(({ x, y }) => pixel(x, y)).join(' ')}`,
            });
            assert.ok((await searchWindows(env, { name: '^click-probe$' })).length >= 2, 'the window mapped under the lock is gone');
            await cover.stop();
          }
          assert.equal(app.exit, null, app.describe());
        } finally {
          await shared.stopAll();
        }
      });
    }
  });
}
