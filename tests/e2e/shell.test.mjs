// The shipped executable on a real X server: its main window, the page it
// carries inside itself, single instance and the ways the process ends.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay } from './lib/display.mjs';
import { binaryPath, createProfile, isolatedCopy, launch } from './lib/app.mjs';
import {
  activeWindow, closeWindow, frameExtents, frameGeometry, isMinimized, minimizeWindow, resizeWindow,
  searchWindows, windowGeometry, describeWindows,
} from './lib/x11.mjs';
import { PAPER, mainWindows, waitForMainWindow, waitForPaintedPage } from './lib/checks.mjs';
import { repoRoot, sleep, waitFor } from './lib/util.mjs';
import { waitForCircleWindow } from './lib/circle.mjs';

describe('shell and host', () => {
  let display;
  const cleanups = [];

  before(async () => {
    binaryPath('tavik');
    display = await startDisplay();
  });
  after(async () => {
    await display?.stop();
  });

  // A fresh profile and a first instance whose main window is up.
  async function started(options = {}) {
    const profile = createProfile();
    const app = launch({ display, profile, ...options });
    const stop = async () => {
      await app.stop();
      profile.cleanup();
    };
    cleanups.push(stop);
    const id = await waitForMainWindow(display.env, { pid: app.pid }).catch((error) => {
      throw new Error(`${error.message}; app: ${app.describe()}`);
    });
    return { profile, app, id, stop };
  }

  async function stopAll() {
    while (cleanups.length) await cleanups.pop()();
  }

  test('one frameless 1100x700 window titled "Tavik", centred, showing the paper page', async () => {
    try {
      const { id } = await started();
      const env = display.env;
      assert.deepEqual(await mainWindows(env), [id], await describeWindows(env));

      const inner = await windowGeometry(env, id);
      assert.equal(inner.width, 1100);
      assert.equal(inner.height, 700);
      assert.ok(Math.abs(inner.x - (display.width - 1100) / 2) <= 1, `x ${inner.x} is not centred`);
      assert.ok(Math.abs(inner.y - (display.height - 700) / 2) <= 1, `y ${inner.y} is not centred`);

      // No native frame: the manager adds no border and the frame is the window.
      const extents = await frameExtents(env, id);
      assert.ok(extents === null || extents.every((side) => side === 0), `frame extents ${extents}`);
      const frame = await frameGeometry(env, id);
      assert.deepEqual([frame.x, frame.y, frame.width, frame.height], [inner.x, inner.y, inner.width, inner.height]);

      const { shot, geometry } = await waitForPaintedPage(env, id);
      // The margin left of the first panel shows the page background; the
      // scan lines darken one row in three.
      const margin = [0, 1, 2, 3, 4, 5].map((dy) => shot.hex(geometry.x + 5, geometry.y + 340 + dy));
      assert.ok(margin.includes(PAPER), `margin pixels ${margin}`);
    } finally {
      await stopAll();
    }
  });

  test('cannot be made smaller than 760x480', async () => {
    try {
      const { id } = await started();
      const env = display.env;
      // First prove that a resize request reaches the window at all.
      await resizeWindow(env, id, 900, 600);
      await waitFor(async () => {
        const g = await windowGeometry(env, id);
        return g.width === 900 && g.height === 600;
      }, { what: 'the window to take 900x600', describe: async () => JSON.stringify(await windowGeometry(env, id)) });

      // Each axis is held at its minimum on its own.
      const cases = [
        [[500, 300], [760, 480]],
        [[1000, 300], [1000, 480]],
        [[300, 900], [760, 900]],
      ];
      for (const [[width, height], expected] of cases) {
        await resizeWindow(env, id, width, height);
        await waitFor(async () => {
          const g = await windowGeometry(env, id);
          return g.width === expected[0] && g.height === expected[1];
        }, {
          timeoutMs: 5000,
          what: `a request for ${width}x${height} to give ${expected.join('x')}`,
          describe: async () => JSON.stringify(await windowGeometry(env, id)),
        });
      }
    } finally {
      await stopAll();
    }
  });

  test('the page comes from the executable alone', async () => {
    try {
      const profile = createProfile();
      const copy = isolatedCopy(binaryPath('tavik'), profile);
      // Every file of the source tree and the build is out of reach.
      const app = launch({ display, profile, binary: copy, cwd: profile.root, hidePaths: [repoRoot] });
      cleanups.push(async () => {
        await app.stop();
        profile.cleanup();
      });
      const id = await waitForMainWindow(display.env, { pid: app.pid }).catch((error) => {
        throw new Error(`${error.message}; app: ${app.describe()}`);
      });
      await waitForPaintedPage(display.env, id);
      assert.equal(app.exit, null, app.describe());
    } finally {
      await stopAll();
    }
  });

  test('a second launch, with or without arguments, hands over and exits 0 without a window', async () => {
    try {
      const { profile, app, id } = await started();
      const env = display.env;
      // The circle is made once the main page has painted: count it in before comparing.
      await waitForCircleWindow(env, { pid: app.pid });
      // What the user can see; the engine's helper processes own unmapped windows that come and go.
      const before = (await searchWindows(env)).sort();
      for (const args of [[], ['--new-window', '/tmp/some file.txt', 'tavik://elsewhere']]) {
        const started_ = Date.now();
        const second = launch({ display, profile, args });
        const exit = await second.waitExit({ timeoutMs: 5000 });
        assert.deepEqual(exit, { code: 0, signal: null }, second.describe());
        assert.ok(Date.now() - started_ < 5000);
      }
      await sleep(500);
      const afterwards = (await searchWindows(env)).sort();
      assert.deepEqual(afterwards, before, 'a later launch made or removed windows');
      assert.deepEqual(await mainWindows(env), [id]);
      assert.equal(app.exit, null, `the first instance ended: ${app.describe()}`);
    } finally {
      await stopAll();
    }
  });

  test('a second launch brings a minimized main window back, visible and focused, whatever its arguments', async () => {
    try {
      const { profile, id } = await started();
      const env = display.env;
      await waitForPaintedPage(env, id);
      // Four arguments of 100 kB are more than the running instance takes: what does not fit is dropped.
      for (const args of [[], Array.from({ length: 4 }, (_, i) => `${i}`.repeat(100 * 1000))]) {
        await minimizeWindow(env, id);
        await waitFor(() => isMinimized(env, id), { what: 'the main window to be minimized' });

        const second = launch({ display, profile, args });
        assert.deepEqual(await second.waitExit({ timeoutMs: 5000 }), { code: 0, signal: null }, second.describe());
        await waitFor(async () => !(await isMinimized(env, id)) && (await windowGeometry(env, id)).mapState === 'IsViewable', {
          what: 'the main window to come back',
        });
        await waitFor(async () => (await activeWindow(env)) === id, {
          what: 'the main window to take the focus',
          describe: async () => `active window ${await activeWindow(env)}`,
        });
      }
    } finally {
      await stopAll();
    }
  });

  test('ten simultaneous launches leave exactly one instance', async () => {
    const profile = createProfile();
    const apps = Array.from({ length: 10 }, () => launch({ display, profile }));
    try {
      // Nine hand over and exit 0; one stays.
      await waitFor(() => apps.filter((a) => a.exit !== null).length >= 9, {
        timeoutMs: 30000,
        what: 'nine of ten launches to end',
        describe: async () => apps.map((a) => a.describe()).join(' / '),
      });
      const running = apps.filter((a) => a.exit === null);
      const ended = apps.filter((a) => a.exit !== null);
      assert.equal(running.length, 1, apps.map((a) => a.describe()).join(' / '));
      for (const a of ended) assert.deepEqual(a.exit, { code: 0, signal: null }, a.describe());

      const id = await waitForMainWindow(display.env);
      await sleep(1000);
      assert.deepEqual(await mainWindows(display.env), [id]);
      const owners = await searchWindows(display.env, { pid: running[0].pid, onlyVisible: false });
      assert.ok(owners.includes(id), 'the main window belongs to the remaining instance');
      assert.equal(running[0].exit, null, running[0].describe());
    } finally {
      for (const a of apps) await a.stop();
      profile.cleanup();
    }
  });

  test('after the running instance is killed, the next launch becomes the instance', async () => {
    try {
      const { profile, app } = await started();
      process.kill(app.pid, 'SIGKILL');
      await app.waitExit({ timeoutMs: 5000 });
      const next = launch({ display, profile });
      cleanups.push(() => next.stop());
      const id = await waitForMainWindow(display.env, { pid: next.pid }).catch((error) => {
        throw new Error(`${error.message}; next: ${next.describe()}`);
      });
      assert.ok(id);
      // And it is the instance now: a further launch hands over to it.
      const third = launch({ display, profile });
      assert.deepEqual(await third.waitExit({ timeoutMs: 5000 }), { code: 0, signal: null }, third.describe());
      assert.equal(next.exit, null, next.describe());
    } finally {
      await stopAll();
    }
  });

  test('closing the main window through the window manager ends the process with status 0', async () => {
    try {
      const { app, id } = await started();
      await waitForPaintedPage(display.env, id);
      await closeWindow(display.env, id);
      assert.deepEqual(await app.waitExit({ timeoutMs: 10000 }), { code: 0, signal: null }, app.describe());
    } finally {
      await stopAll();
    }
  });

  test('without a display it says "Tavik could not start: " and ends by abort, as the manual page says', async () => {
    const profile = createProfile();
    try {
      const app = launch({ profile, noDisplay: true });
      const exit = await app.waitExit({ timeoutMs: 10000 });
      assert.deepEqual(exit, { code: null, signal: 'SIGABRT' }, app.describe());
      assert.match(app.stderr, /Tavik could not start: \S/, app.describe());
    } finally {
      profile.cleanup();
    }
  });
});
