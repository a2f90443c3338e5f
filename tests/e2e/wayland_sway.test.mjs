// The app under sway (wlroots, tiling) run headless with XWayland. sway tiles
// every managed window, floats utility windows at the centre of the output
// (no smaller than its 75 × 50 floating minimum) and focuses them; it leaves
// a window it does not manage (override-redirect) where it asks and unfocused.
// Its headless backend has no pointer, so clicks cannot be sent here.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { binaryPath, createProfile, launch } from './lib/app.mjs';
import { waitForMainWindow } from './lib/checks.mjs';
import { activeWindow, searchWindows, windowGeometry } from './lib/x11.mjs';
import { killGroup, spawnGroup, waitFor } from './lib/util.mjs';
import { SIDE, waitForCircleWindow } from './lib/circle.mjs';
import { startSway } from './lib/wayland.mjs';

// The circle's spot on a bare 1920 × 1080 output: the right edge less side
// and margin, two fifths of the free height down.
const SPOT = { x: 1840, y: 406 };

describe('sway (headless, XWayland)', () => {
  let session;
  let env;
  const cleanups = [];

  before(async () => {
    binaryPath('tavik');
    session = await startSway();
    env = session.env;
  });
  after(async () => {
    await session?.stop();
  });
  const stopAll = async () => {
    while (cleanups.length) await cleanups.pop()();
  };

  async function started() {
    const profile = createProfile();
    const app = launch({ display: session, profile });
    cleanups.push(async () => {
      await app.stop();
      profile.cleanup();
    });
    const fail = (error) => {
      throw new Error(`${error.message}; app: ${app.describe()}`);
    };
    const main = await waitForMainWindow(env, { pid: app.pid }).catch(fail);
    const circle = await waitForCircleWindow(env, { pid: app.pid }).catch(fail);
    return { app, main, circle, fail };
  }

  test('both windows show; the main window is tiled over the output', async () => {
    try {
      const { main, circle } = await started();
      const m = await windowGeometry(env, main);
      assert.equal(m.mapState, 'IsViewable');
      assert.ok(m.width > session.width / 2 && m.height > session.height / 2, `main window ${JSON.stringify(m)} is not tiled`);
      assert.equal((await windowGeometry(env, circle)).mapState, 'IsViewable');
    } finally {
      await stopAll();
    }
  });

  test('the circle sits at its spot at its size and leaves the focus where it was', async () => {
    try {
      const { main, circle, fail } = await started();
      await waitFor(async () => {
        const g = await windowGeometry(env, circle);
        return g.x === SPOT.x && g.y === SPOT.y && g.width === SIDE && g.height === SIDE;
      }, { what: 'the circle at its spot' }).catch(fail);
      assert.equal(await activeWindow(env), main);
    } finally {
      await stopAll();
    }
  });

  // What the circle has to be under sway, shown with a bare X window.
  for (const { kind, placed } of [{ kind: 'managed', placed: false }, { kind: 'override', placed: true }]) {
    test(`${kind === 'override' ? 'an override-redirect' : 'a managed'} X window ${placed ? 'stays where it asks, unfocused' : 'is tiled and takes the focus'}`, async () => {
      const probe = spawnGroup(binaryPath('press_probe'), [kind, '0', '1700', '400'], { env });
      cleanups.push(() => killGroup(probe));
      try {
        await waitFor(() => (probe.exit ? Promise.reject(new Error(`press_probe exited: ${probe.stderr}`)) : probe.stdout.includes('mapped')), {
          timeoutMs: 15000, what: 'the probe window to be shown',
        });
        const [id] = await searchWindows(env, { name: '^press-probe$', onlyVisible: true });
        if (placed) {
          const g = await windowGeometry(env, id);
          assert.deepEqual([g.x, g.y, g.width, g.height], [1700, 400, 100, 100]);
          assert.notEqual(await activeWindow(env), id);
        } else {
          await waitFor(async () => {
            const g = await windowGeometry(env, id);
            return g.width > 100 && g.height > 100 && (await activeWindow(env)) === id;
          }, { what: 'sway to tile and focus the probe' });
        }
      } finally {
        await stopAll();
      }
    });
  }
});
