// The app in a GNOME Wayland session: mutter as the headless display server,
// the app's windows on XWayland, every key and click sent through the
// compositor's RemoteDesktop API as a user's would arrive.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { binaryPath } from './lib/app.mjs';
import { searchWindows, windowGeometry, windowState, activateWindow } from './lib/x11.mjs';
import { killGroup, run, spawnGroup, waitFor } from './lib/util.mjs';
import { SIDE, centreOf, defaultSpot, readPlacement, waitForCircleAt, waitForDrawnCircle, startApp, waitForMainShown, waitForPlacement } from './lib/circle.mjs';
import { KEYSYM, isOverrideRedirect, isXWayland, startGnomeWayland, takesMouse } from './lib/wayland.mjs';

const NOTE = /^keys: .+; Alt \+ Super is heard only while an X11 window has the focus$/m;

describe('GNOME on Wayland (mutter headless, XWayland, input through RemoteDesktop)', () => {
  let session;
  let env;
  const cleanups = [];

  before(async () => {
    binaryPath('tavik');
    session = await startGnomeWayland();
    env = session.env;
  });
  after(async () => {
    await session?.stop();
  });
  const stopAll = async () => {
    await session.input.release().catch(() => {});
    await session.input.button(false).catch(() => {});
    while (cleanups.length) await cleanups.pop()();
  };

  // `drawn`: also wait for the circle's page to paint; a press that comes
  // before it reaches a view whose page takes no input yet.
  async function started({ drawn = false } = {}) {
    const launched = await startApp({ display: session, cleanups });
    const { circle, fail } = launched;
    const spot = await defaultSpot(env);
    await waitForCircleAt(env, circle, spot).catch(fail);
    if (drawn) await waitForDrawnCircle(env, circle).catch(fail);
    return { ...launched, spot };
  }

  test('both windows show on XWayland, the circle at its spot above the rest and off the taskbar', async () => {
    try {
      assert.ok(await isXWayland(env), 'the X server is XWayland');
      const { profile, circle, spot, main } = await started();
      const g = await windowGeometry(env, circle);
      assert.deepEqual([g.x, g.y, g.width, g.height, g.mapState], [spot.x, spot.y, SIDE, SIDE, 'IsViewable']);
      // mutter reserves nothing on a bare virtual monitor: the same spot as on a bare X server.
      assert.deepEqual(spot, { x: 1840, y: 406 });
      // A managed circle asks the manager to keep it above and off the
      // taskbar; one no manager handles is above and off it by nature.
      if (!(await isOverrideRedirect(env, circle))) {
        const state = await windowState(env, circle);
        for (const atom of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER']) {
          assert.ok(state.includes(atom), `circle state ${state.join(', ')} lacks ${atom}`);
        }
      }
      assert.equal((await windowGeometry(env, main)).mapState, 'IsViewable');
      await waitForPlacement(profile, spot);
    } finally {
      await stopAll();
    }
  });

  test('a session without global shortcuts says once on standard error where the chord is heard', async () => {
    try {
      const { app, fail } = await started();
      // mutter 43's session bus offers no GlobalShortcuts portal; the real
      // portal is started on demand and answers that it has none.
      await waitFor(() => NOTE.test(app.stderr), { timeoutMs: 60000, what: 'the note on standard error' }).catch(fail);
      assert.equal(app.stderr.match(new RegExp(NOTE.source, 'gm')).length, 1, app.stderr);
    } finally {
      await stopAll();
    }
  });

  // Which X window a press with the chord held reaches, found with a bare X
  // window of the suite's own: what the circle has to be under mutter.
  // Each case clicks once without keys (the window takes clicks at all) and
  // once with Alt + Super held; the release that follows tells the press was
  // handled either way.
  const kinds = [
    { kind: 'managed', grab: '0', chord: false },
    { kind: 'managed', grab: '1', chord: false },
    { kind: 'override', grab: '0', chord: true },
    { kind: 'override', grab: '1', chord: true },
  ];
  for (const { kind, grab, chord } of kinds) {
    test(`a press with Alt + Super held ${chord ? 'reaches' : 'never reaches'} ${kind === 'managed' ? 'a managed' : 'an override-redirect'} X window${grab === '1' ? ' holding an active pointer grab' : ''}`, async () => {
      const probe = spawnGroup(binaryPath('press_probe'), [kind, grab, '500', '300'], { env });
      cleanups.push(() => killGroup(probe));
      try {
        await waitFor(() => probe.exit ? Promise.reject(new Error(`press_probe exited: ${probe.stderr}`)) : probe.stdout.includes('mapped'), {
          timeoutMs: 15000, what: 'the probe window to be shown',
        });
        // mutter places a managed window where it likes: click where it is.
        const [id] = await searchWindows(env, { name: '^press-probe$', onlyVisible: true });
        const at = await waitFor(async () => {
          const g = await windowGeometry(env, id);
          return g.mapState === 'IsViewable' ? { x: g.x + 50, y: g.y + 50 } : undefined;
        }, { what: 'the probe window to be viewable' });
        const count = () => probe.stdout.split('\n').filter((line) => line === 'release').length;
        await session.input.clickAt(at);
        await waitFor(() => count() === 1, { what: 'the plain click to reach the probe', describe: async () => probe.stdout });
        await session.input.hold([KEYSYM.Alt_L, KEYSYM.Super_L]);
        await session.input.clickAt(at);
        await session.input.release([KEYSYM.Alt_L, KEYSYM.Super_L]);
        // A third, plain click: once it has arrived, the chorded one had its chance.
        await session.input.clickAt(at);
        await waitFor(() => count() >= 2, { what: 'the last plain click to reach the probe', describe: async () => probe.stdout });
        await waitFor(() => count() === (chord ? 3 : 2), {
          timeoutMs: 5000, what: `${chord ? 3 : 2} clicks in all`, describe: async () => probe.stdout,
        });
      } finally {
        await stopAll();
      }
    });
  }

  // mutter keeps the press of Super (its overlay key) from XWayland and
  // passes on only the modifier it sets; the chord must still be heard.
  for (const order of [['Alt_L', 'Super_L'], ['Super_L', 'Alt_L']]) {
    test(`with the main window focused, ${order.join(' then ')} held through the compositor summons the circle and letting go ends it`, async () => {
      try {
        const { main, circle, fail } = await started();
        await activateWindow(env, main);
        assert.equal(await takesMouse(env, circle), false, 'the circle at rest takes the mouse');
        const keys = order.map((name) => KEYSYM[name]);
        await session.input.hold(keys);
        await waitFor(() => takesMouse(env, circle), { what: 'the summoned circle to take the mouse' }).catch(fail);
        await session.input.release(keys);
        await waitFor(async () => !(await takesMouse(env, circle)), { what: 'the circle to let the mouse through again' }).catch(fail);
      } finally {
        await stopAll();
      }
    });
  }

  // Somewhere no window is, for the pointer to wait at.
  const aside = () => ({ x: session.width - 220, y: session.height - 180 });

  // Holds the chord with `focus` focused (an X11 window, so XWayland hears
  // the keys) until the circle takes the mouse; the pointer first goes to
  // `from` when given and waits there while the chord goes down.
  async function summon(focus, circle, from) {
    await activateWindow(env, focus);
    if (from) await session.input.moveTo(from.x, from.y);
    await session.input.hold();
    await waitFor(() => takesMouse(env, circle), { what: 'the summoned circle to take the mouse' });
  }

  // Where XWayland has the pointer. It follows the pointer only while the
  // compositor gives the pointer to an X window's surface.
  async function xPointer() {
    const { stdout } = await run('xdotool', ['getmouselocation', '--shell'], { env });
    const at = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
    return { x: Number(at.X), y: Number(at.Y) };
  }

  // Moves the pointer to `point` on the summoned circle and resolves once the
  // compositor has given the circle the pointer there: mutter learns the
  // circle's new input shape from its own X events, and a press it picks
  // sooner goes to whatever was under the circle. The pointer first goes to
  // the centre of `other`, a mapped X window, so that XWayland's pointer is
  // not already at `point` from an earlier test.
  async function pointerOntoCircle(point, other) {
    for (const [to, what] of [[centreOf(await windowGeometry(env, other)), 'another X window'], [point, 'the summoned circle']]) {
      await session.input.moveTo(to.x, to.y);
      let seen;
      await waitFor(async () => {
        seen = await xPointer();
        return seen.x === to.x && seen.y === to.y;
      }, { what: `the compositor to give the pointer at (${to.x}, ${to.y}) to ${what}`, describe: async () => `XWayland has it at ${JSON.stringify(seen)}` });
    }
  }

  // Summons the circle and presses on its centre through the compositor.
  async function summonedClick(focus, circle, from = aside()) {
    await summon(focus, circle, from);
    await pointerOntoCircle(centreOf(await windowGeometry(env, circle)), focus);
    await session.input.button(true);
    await session.input.button(false);
    await session.input.release();
  }

  // A bare managed X window of the suite's own, shown and focusable.
  async function otherXWindow() {
    const probe = spawnGroup(binaryPath('press_probe'), ['managed', '0', '100', '100'], { env });
    cleanups.push(() => killGroup(probe));
    await waitFor(() => probe.exit ? Promise.reject(new Error(`press_probe exited: ${probe.stderr}`)) : probe.stdout.includes('mapped'), {
      timeoutMs: 15000, what: 'the probe window to be shown',
    });
    const [id] = await searchWindows(env, { name: '^press-probe$', onlyVisible: true });
    return id;
  }

  test('a summoned click hides the main window and another brings it back', async () => {
    try {
      const { app, main, circle, fail } = await started({ drawn: true });
      await summonedClick(main, circle);
      await waitForMainShown(env, app.pid, false).catch(fail);
      // With the main window gone no X11 window has the focus and XWayland
      // hears no keys: another X11 window takes it, as a user's other app would.
      await summonedClick(await otherXWindow(), circle);
      await waitForMainShown(env, app.pid, true).catch(fail);
    } finally {
      await stopAll();
    }
  });

  // A native Wayland window maximized under the circle's spot, as a user's
  // own app would lie there. It says when the compositor gives it the
  // pointer ("enter") or takes it away ("leave") and when a press reaches it.
  async function nativeWindowUnder() {
    const probe = spawnGroup(binaryPath('native_probe'), [], { env: { ...env, GDK_BACKEND: 'wayland' } });
    cleanups.push(() => killGroup(probe));
    await waitFor(() => probe.exit ? Promise.reject(new Error(`native_probe exited: ${probe.stderr}`)) : probe.stdout.includes('mapped'), {
      timeoutMs: 15000, what: 'the native window to be shown',
    });
    const lines = () => probe.stdout.split('\n');
    return {
      count: (word) => lines().filter((line) => line === word).length,
      lastCrossing: () => lines().filter((line) => line === 'enter' || line === 'leave').at(-1),
      describe: async () => probe.stdout,
    };
  }

  // A click with no motion before it, where the pointer rests.
  async function clickInPlace() {
    await session.input.button(true);
    await session.input.button(false);
  }

  // Clicks where the pointer rests, a click the window under the circle must get.
  async function clickThrough(under, what, fail) {
    const presses = under.count('press');
    await clickInPlace();
    await waitFor(() => under.count('press') > presses, { what, describe: under.describe }).catch(fail);
  }

  // Summons the circle under the resting pointer; the compositor must then
  // take the pointer from the window under it.
  async function summonUnderPointer(under, main, circle, fail) {
    const leaves = under.count('leave');
    await summon(main, circle);
    await waitFor(() => under.count('leave') > leaves, {
      what: 'the compositor to give the resting pointer to the summoned circle', describe: under.describe,
    }).catch(fail);
  }

  // With the pointer resting on the circle: a click at rest goes through to
  // the window under it, the chord hands the circle the pointer, and the
  // summoned click hides the main window without going through. The
  // compositor picks the window under a pointer that does not move only when
  // told to look again: the circle changing what it takes must tell it.
  async function restingSummonedClick() {
    const under = await nativeWindowUnder();
    const { app, main, circle, fail } = await started({ drawn: true });
    const centre = centreOf(await windowGeometry(env, circle));
    await session.input.moveTo(centre.x, centre.y);
    await clickThrough(under, 'the click at rest to reach the window under the circle', fail);

    await summonUnderPointer(under, main, circle, fail);
    const presses = under.count('press');
    await clickInPlace();
    await waitForMainShown(env, app.pid, false).catch(fail);
    assert.equal(under.count('press'), presses, 'the summoned click went through the circle');
    return { under, fail };
  }

  test('with the pointer resting on the circle, a click goes through to the window under it and a summoned click hides the main window', async () => {
    try {
      await restingSummonedClick();
    } finally {
      await stopAll();
    }
  });

  // Now and then (about 1 run in 13 of this suite) mutter 43 hands the
  // resting pointer back to the circle after the chord is let go, and the
  // next click there is lost until the pointer moves; its cause is not found.
  // TAVIK_E2E_GNOME_AFTER_CHORD=1 runs it.
  const AFTER_CHORD = process.env.TAVIK_E2E_GNOME_AFTER_CHORD === '1'
    ? false
    : 'pending: mutter 43 now and then hands the resting pointer back to the circle after the chord';

  test('with the pointer resting on the circle, once the chord is let go a click there reaches the window under it', { skip: AFTER_CHORD }, async () => {
    try {
      const { under, fail } = await restingSummonedClick();
      const enters = under.count('enter');
      await session.input.release();
      await waitFor(() => under.count('enter') > enters, {
        what: 'the compositor to give the resting pointer back to the window under the circle', describe: under.describe,
      }).catch(fail);
      await clickThrough(under, 'the click after the chord to reach the window under the circle', fail);
    } finally {
      await stopAll();
    }
  });

  test('a circle that came up under the resting pointer lets a click through to the window under it and takes a summoned click there', async () => {
    try {
      const under = await nativeWindowUnder();
      const centre = centreOf({ ...(await defaultSpot(env)), width: SIDE, height: SIDE });
      await session.input.moveTo(centre.x, centre.y);
      const { app, main, circle, fail } = await started({ drawn: true });
      // The compositor may have handed the pointer to the circle as it came up; it must have it back.
      await waitFor(() => under.lastCrossing() === 'enter', { what: 'the pointer to be on the window under the circle', describe: under.describe }).catch(fail);
      await clickThrough(under, 'the click at rest to reach the window under the circle', fail);

      await summonUnderPointer(under, main, circle, fail);
      await clickInPlace();
      await session.input.release();
      await waitForMainShown(env, app.pid, false).catch(fail);
    } finally {
      await stopAll();
    }
  });

  test('a summoned drag moves the circle and the new spot is saved when the chord is let go', async () => {
    try {
      const rest = aside();
      await session.input.moveTo(rest.x, rest.y);
      const { profile, main, circle, spot, fail } = await started({ drawn: true });
      await summon(main, circle);
      const from = centreOf(await windowGeometry(env, circle));
      await pointerOntoCircle(from, main);
      // What XWayland itself is given, to tell a press the compositor sent
      // elsewhere from one the app did not act on.
      const heard = spawnGroup('xinput', ['test-xi2', '--root'], { env });
      cleanups.push(() => killGroup(heard));
      await session.input.button(true);
      // Paced travel from the press, never through the parking corner: the
      // page starts the window move after 4 px.
      const by = { x: -300, y: 200 };
      for (let step = 1; step <= 12; step++) await session.input.moveBy(by.x / 12, by.y / 12);
      const target = { x: spot.x + by.x, y: spot.y + by.y };
      await waitForCircleAt(env, circle, target).catch((error) => {
        const events = heard.stdout.match(/^EVENT type \d+ \(\w+\)/gm) ?? [];
        const tally = {};
        for (const event of events) tally[event] = (tally[event] ?? 0) + 1;
        fail(new Error(`${error.message}; XWayland was given: ${JSON.stringify(tally)}`));
      });
      await session.input.button(false);
      await session.input.release();
      await waitForPlacement(profile, target).catch(fail);
      assert.deepEqual(readPlacement(profile), { text: `{"x":${target.x},"y":${target.y}}`, ...target });
    } finally {
      await stopAll();
    }
  });
});
