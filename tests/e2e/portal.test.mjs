// The chord through the desktop's global-shortcuts portal, the way a Wayland
// session delivers it, against a STAND-IN portal (tests/e2e/lib/portal_standin.py)
// on the display's private session bus: the real portals that offer global
// shortcuts cannot be driven from injected input here. The session says it is
// Wayland; the display is Xvfb, whose raw keys stay silent because no key is
// pressed: every summons below comes from the portal's signals alone.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { repoRoot, spawnGroup, killGroup, waitFor } from './lib/util.mjs';
import { windowGeometry } from './lib/x11.mjs';
import { centreOf, clickAt, isMainShown, movePointer, sharedDisplay, startApp, startClickProbe, waitForMainShown } from './lib/circle.mjs';

const STAND_IN = path.join(repoRoot, 'tests', 'e2e', 'lib', 'portal_standin.py');

describe('the chord through the global-shortcuts portal (stand-in portal)', () => {
  const shared = sharedDisplay({ compositor: true });
  const { cleanups, stopAll } = shared;

  async function standIn(env, grant) {
    const portal = spawnGroup('/usr/bin/python3', [STAND_IN, grant], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    cleanups.push(() => killGroup(portal));
    await waitFor(() => (portal.exit ? Promise.reject(new Error(`portal_standin.py exited: ${portal.stderr}`)) : portal.stdout.startsWith('ready')), {
      timeoutMs: 15000, what: 'the stand-in portal',
    });
    let sent = 0;
    const command = async (word) => {
      const want = ++sent;
      portal.child.stdin.write(`${word}\n`);
      await waitFor(() => portal.stdout.split('\n').filter((line) => line === 'ok').length >= want, { what: `the stand-in to ${word}` });
    };
    return { record: portal, activate: () => command('activate'), deactivate: () => command('deactivate') };
  }

  test('the app binds Alt + Super; Activated summons the circle for a click, Deactivated lets clicks through again', async () => {
    try {
      const { env } = shared;
      const portal = await standIn(env, 'Ctrl+Alt+K');
      const { app, circle, fail } = await startApp({ display: shared.display, cleanups, painted: true, extraEnv: { XDG_SESSION_TYPE: 'wayland' } });
      await waitFor(() => /^bound summon LOGO\+Alt_L$/m.test(portal.record.stdout), { timeoutMs: 20000, what: 'the app to bind its shortcut' }).catch(fail);

      const g = await windowGeometry(env, circle);
      const centre = centreOf(g);
      const probe = await startClickProbe(env, { x: g.x - 100, y: g.y - 50, width: 160, height: 160 });
      cleanups.push(() => probe.stop());
      await movePointer(env, centre.x, centre.y);

      const leaves = probe.leaves();
      await portal.activate();
      await probe.waitForMore('LeaveNotify', leaves, { what: 'the summoned circle to take the pointer' });
      await clickAt(env, centre);
      await waitForMainShown(env, app.pid, false, { timeoutMs: 20000 }).catch(fail);

      const enters = probe.enters();
      await portal.deactivate();
      await probe.waitForMore('EnterNotify', enters, { what: 'the released circle to let the pointer through' });
      const presses = probe.presses();
      await clickAt(env, centre);
      await probe.waitForMore('ButtonPress', presses, { what: 'the click to pass through the circle at rest' });
      assert.equal(await isMainShown(env, app.pid), false, 'a click at rest reached the circle');
      // A granted trigger other than the preferred one is no cause for a note.
      assert.doesNotMatch(app.stderr, /^keys: /m);
    } finally {
      await stopAll();
    }
  });
});
