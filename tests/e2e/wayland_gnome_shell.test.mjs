// The app in GNOME's default session: GNOME Shell 43 as the headless Wayland
// compositor, the app's windows on XWayland, a native Wayland window of the
// suite's own holding the keyboard as a user's other app would, and every key
// and click sent through the compositor's RemoteDesktop API. The chord
// reaches the app through the companion extension, installed in the shell's
// home and turned on as a user would.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { binaryPath, createProfile } from './lib/app.mjs';
import { activeWindow, windowGeometry } from './lib/x11.mjs';
import { killGroup, repoRoot, run, spawnGroup, waitFor } from './lib/util.mjs';
import { SIDE, centreOf, circleShade, defaultSpot, readPlacement, startApp, waitForCircleAt, waitForDrawnCircle, waitForMainShown, waitForPlacement } from './lib/circle.mjs';
import { EXTENSION_UUID, builtExtension, startGnomeShell, takesMouse } from './lib/wayland.mjs';

const NOTE = /^keys: .+; Alt \+ Super is heard only while an X11 window has the focus$/gm;
const FORGE = path.join(repoRoot, 'tests', 'e2e', 'lib', 'forge_chord.py');

// One GNOME Shell for the cases of a block; each case launches the app once.
function gnomeShell(options) {
  const shared = { cleanups: [] };
  before(async () => {
    binaryPath('tavik');
    shared.session = await startGnomeShell(options);
    shared.env = shared.session.env;
  });
  after(async () => {
    await shared.session?.stop();
  });
  shared.stopAll = async () => {
    await shared.session.input.release().catch(() => {});
    await shared.session.input.button(false).catch(() => {});
    while (shared.cleanups.length) await shared.cleanups.pop()();
  };
  return shared;
}

// A native Wayland window, maximized, so it lies under the circle's spot and
// around the main window. It reports the pointer, presses and the keyboard focus.
async function nativeWindow(shared) {
  const probe = spawnGroup(binaryPath('native_probe'), [], { env: { ...shared.env, GDK_BACKEND: 'wayland' } });
  shared.cleanups.push(() => killGroup(probe));
  const lines = () => probe.stdout.split('\n');
  const native = {
    count: (word) => lines().filter((line) => line === word).length,
    focused: () => lines().filter((line) => line === 'focus-in' || line === 'focus-out').at(-1) === 'focus-in',
    describe: async () => probe.stdout.split('\n').slice(-12).join(' '),
  };
  await waitFor(() => (probe.exit ? Promise.reject(new Error(`native_probe exited: ${probe.stderr}`)) : native.count('mapped') > 0), {
    timeoutMs: 15000, what: 'the native window to be shown',
  });
  return native;
}

describe('GNOME Shell 43 on Wayland with the companion extension on', () => {
  const shared = gnomeShell({ extension: true, enabled: true });
  const input = () => shared.session.input;
  // On the native window, clear of the main window and the circle: where
  // the pointer waits and where a user clicks to go back to their app.
  const aside = () => ({ x: 150, y: shared.session.height - 80 });

  // The native window, then the app, then the native window given the
  // keyboard back with a click, as a user who started Tavik and went on working.
  async function started() {
    const native = await nativeWindow(shared);
    const launched = await startApp({ display: shared.session, cleanups: shared.cleanups });
    const { circle, fail } = launched;
    const spot = await defaultSpot(shared.env);
    await waitForCircleAt(shared.env, circle, spot).catch(fail);
    await waitForDrawnCircle(shared.env, circle).catch(fail);
    await focusNative(native, fail);
    return { ...launched, native, spot };
  }

  async function focusNative(native, fail) {
    await input().clickAt(aside());
    await waitFor(() => native.focused(), { what: 'the native window to have the keyboard', describe: native.describe }).catch(fail);
  }

  // The chord goes down; the user goes for the circle once it shows it is
  // summoned. The compositor has taken the circle's input by then: it takes it
  // 5 to 20 ms after the app asks, and shows the new look some 50 ms later.
  async function summon(circle, fail) {
    // At rest the look is faint, summoned opaque: its own pixels brighten
    // some threefold, whether the main window is shown or not. The look at
    // rest is taken once the last change has played out.
    let last = -1;
    const rest = await waitFor(async () => {
      const shade = await circleShade(shared.env, circle);
      const settled = Math.abs(shade - last) < 0.5;
      last = shade;
      return settled ? shade : undefined;
    }, { what: 'the circle\'s look to settle' }).catch(fail);
    await input().hold();
    await waitFor(async () => (await takesMouse(shared.env, circle)) && (await circleShade(shared.env, circle)) > 2 * rest, {
      what: 'the circle to show it is summoned and take the mouse',
    }).catch(fail);
  }

  async function release(circle, fail) {
    await input().release();
    await waitFor(async () => !(await takesMouse(shared.env, circle)), { what: 'the circle to let the mouse through again' }).catch(fail);
  }

  // The chord goes down with the pointer aside, the click lands on the
  // circle's centre, the chord comes up.
  async function summonedClick(circle, fail) {
    await input().moveTo(aside().x, aside().y);
    await summon(circle, fail);
    await input().clickAt(centreOf(await windowGeometry(shared.env, circle)));
    await release(circle, fail);
  }

  test('twenty summoned clicks in a row hide and bring back the main window in turn, the native window focused between them', async () => {
    try {
      const { app, main, circle, native, fail } = await started();
      for (let click = 1; click <= 20; click++) {
        const shown = click % 2 === 0;
        await summonedClick(circle, fail);
        await waitForMainShown(shared.env, app.pid, shown).catch((error) => fail(new Error(`click ${click}: ${error.message}`)));
        if (shown) {
          // Back, and it has the keyboard: the native window lost it to the main window.
          await waitFor(async () => !native.focused() && (await activeWindow(shared.env)) === main, {
            what: `click ${click}: the main window to take the keyboard`, describe: native.describe,
          }).catch(fail);
          // The user goes back to their own app before the next click.
          await focusNative(native, fail);
        } else {
          await waitFor(() => native.focused(), { what: `click ${click}: the keyboard back on the native window`, describe: native.describe }).catch(fail);
        }
        assert.notEqual(await activeWindow(shared.env), circle, `click ${click}: the circle took the focus`);
      }
      assert.equal(native.count('press'), native.count('release'));
    } finally {
      await shared.stopAll();
    }
  });

  test('a summoned drag moves the circle by the pointer, keeping the point it was grabbed at, and the spot is saved', async () => {
    try {
      const { profile, circle, spot, fail } = await started();
      await input().moveTo(aside().x, aside().y);
      await summon(circle, fail);
      // Off the centre, so a lost grab point would show.
      const grab = { x: spot.x + 21, y: spot.y + 40 };
      await input().moveTo(grab.x, grab.y);
      await input().button(true);
      const by = { x: -300, y: 180 };
      for (let step = 1; step <= 12; step++) await input().moveBy(by.x / 12, by.y / 12);
      const target = { x: spot.x + by.x, y: spot.y + by.y };
      await waitForCircleAt(shared.env, circle, target).catch(fail);
      await input().button(false);
      await release(circle, fail);
      await waitForPlacement(profile, target).catch(fail);
      assert.deepEqual(readPlacement(profile), { text: `{"x":${target.x},"y":${target.y}}`, ...target });
      assert.deepEqual(await windowGeometry(shared.env, circle).then((g) => [g.x, g.y, g.width, g.height]), [target.x, target.y, SIDE, SIDE]);
    } finally {
      await shared.stopAll();
    }
  });

  test('at rest the circle lets ten clicks in ten through to the native window under it', async () => {
    try {
      const { app, circle, native, fail } = await started();
      const centre = centreOf(await windowGeometry(shared.env, circle));
      for (let click = 1; click <= 10; click++) {
        const presses = native.count('press');
        await input().moveTo(aside().x, aside().y);
        await input().clickAt(centre);
        await waitFor(() => native.count('press') > presses, { what: `click ${click} to reach the native window under the circle`, describe: native.describe }).catch(fail);
      }
      await waitForMainShown(shared.env, app.pid, true).catch(fail);
    } finally {
      await shared.stopAll();
    }
  });

  test('a foreign client on the bus sending the extension\'s Held signal does not summon the circle', async () => {
    try {
      const { app, circle, native, fail } = await started();
      const { stdout } = await run('/usr/bin/python3', [FORGE, String(app.pid)], { env: shared.env });
      assert.match(stdout, /^sent [1-9]/);
      // A click there now must still go through: the circle was not summoned.
      const presses = native.count('press');
      await input().clickAt(centreOf(await windowGeometry(shared.env, circle)));
      await waitFor(() => native.count('press') > presses, { what: 'the click to reach the native window under the circle', describe: native.describe }).catch(fail);
      assert.equal(await takesMouse(shared.env, circle), false, 'the forged chord summoned the circle');
      await waitForMainShown(shared.env, app.pid, true).catch(fail);
      // The real chord still works.
      await summonedClick(circle, fail);
      await waitForMainShown(shared.env, app.pid, false).catch(fail);
    } finally {
      await shared.stopAll();
    }
  });

  test('with the extension turned off the app says once how to turn it on, and turning it on and off is followed without a restart', async () => {
    const { gnome } = shared.session;
    try {
      await gnome(['disable', EXTENSION_UUID]);
      const { app, circle, native, fail } = await started();
      await waitFor(() => (app.stderr.match(NOTE) ?? []).length > 0, { timeoutMs: 60000, what: 'the note on standard error' }).catch(fail);
      const notes = app.stderr.match(NOTE);
      assert.equal(notes.length, 1, app.stderr);
      assert.ok(notes[0].includes(`'gnome-extensions enable ${EXTENSION_UUID}'`), notes[0]);

      // Off: with the native window focused the chord is not heard. A click
      // with it held on the circle's spot goes to the native window, where
      // GNOME takes Super + press as a window move; a plain click after it,
      // which reaches the native window, shows the circle had its chance.
      const chordedClickMissesTheCircle = async (what) => {
        const centre = centreOf(await windowGeometry(shared.env, circle));
        await input().moveTo(aside().x, aside().y);
        await input().hold();
        await input().clickAt(centre);
        await input().release();
        const presses = native.count('press');
        await input().clickAt(centre);
        await waitFor(() => native.count('press') > presses, { what, describe: native.describe }).catch(fail);
        assert.equal(await takesMouse(shared.env, circle), false, `${what}: the circle takes the mouse`);
        await waitForMainShown(shared.env, app.pid, true).catch(fail);
      };
      await chordedClickMissesTheCircle('a plain click after the chorded one while the extension is off');

      await gnome(['enable', EXTENSION_UUID]);
      await summonedClick(circle, fail);
      await waitForMainShown(shared.env, app.pid, false).catch(fail);
      await summonedClick(circle, fail);
      await waitForMainShown(shared.env, app.pid, true).catch(fail);
      await focusNative(native, fail);

      await gnome(['disable', EXTENSION_UUID]);
      await chordedClickMissesTheCircle('a plain click after the chorded one once the extension is off again');
      assert.equal(app.stderr.match(NOTE).length, 1, 'the note is said at start only');
    } finally {
      await gnome(['enable', EXTENSION_UUID]).catch(() => {});
      await shared.stopAll();
    }
  });
});

describe('GNOME Shell 43 on Wayland without the companion extension', () => {
  const shared = gnomeShell({ extension: false });

  // `installed`: the extension is in the app's data folder, where the
  // running shell did not find it (installed after the session started).
  const cases = [
    { installed: false, says: /extension tavik@orvane\.dev is not installed: .*then log out and in/ },
    { installed: true, says: /extension tavik@orvane\.dev was installed after GNOME Shell started: log out and in once/ },
  ];
  for (const { installed, says } of cases) {
    test(`an extension ${installed ? 'installed after the shell started' : 'not installed'} is named once on standard error with what to do`, async () => {
      try {
        const profile = createProfile();
        // No system folder of this machine counts: only the profile's.
        const system = path.join(profile.root, 'system-data');
        mkdirSync(system);
        if (installed) cpSync(builtExtension(), path.join(profile.data, 'gnome-shell', 'extensions', EXTENSION_UUID), { recursive: true });
        const { app, fail } = await startApp({ display: shared.session, cleanups: shared.cleanups, profile, extraEnv: { XDG_DATA_DIRS: system } });
        await waitFor(() => (app.stderr.match(NOTE) ?? []).length > 0, { timeoutMs: 60000, what: 'the note on standard error' }).catch(fail);
        const notes = app.stderr.match(NOTE);
        assert.equal(notes.length, 1, app.stderr);
        assert.match(notes[0], says);
      } finally {
        await shared.stopAll();
      }
    });
  }
});
