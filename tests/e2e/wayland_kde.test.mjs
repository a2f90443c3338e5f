// The chord through the real global-shortcuts portal of KDE Plasma 5.27:
// kwin_wayland headless with XWayland, xdg-desktop-portal with KDE's backend.
// What can be checked here is the conversation: the app binds its shortcut
// with Alt + Super as the preferred trigger, and Plasma 5.27 grants no key at
// first (it opens its shortcut settings instead), which the app says on
// standard error. Pressing the shortcut cannot be: kwin --virtual has no input
// devices, and keys sent into XWayland (XTEST) never reach kwin's shortcuts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { binaryPath, createProfile, launch } from './lib/app.mjs';
import { waitForMainWindow } from './lib/checks.mjs';
import { waitFor } from './lib/util.mjs';
import { startKdeWayland } from './lib/wayland.mjs';

describe('KDE Plasma 5.27 on Wayland (kwin_wayland --virtual, the real portal)', () => {
  let session;
  before(async () => {
    binaryPath('tavik');
    session = await startKdeWayland();
  });
  after(async () => {
    await session?.stop();
  });

  test('the app binds its shortcut with Alt + Super preferred, and says that no key was granted yet', async () => {
    const profile = createProfile();
    const app = launch({ display: session, profile });
    try {
      const fail = (error) => {
        throw new Error(`${error.message}; app: ${app.describe()}`);
      };
      await waitForMainWindow(session.env, { pid: app.pid }).catch(fail);
      await waitFor(() => /BindShortcuts called/.test(session.portalLog()), { timeoutMs: 30000, what: "the app's BindShortcuts at KDE's portal" }).catch(fail);
      const log = session.portalLog();
      assert.match(log, /"summon"/);
      assert.match(log, /"preferred_trigger", QVariant\(QString, "LOGO\+Alt_L"\)/);
      await waitFor(() => /^keys: the desktop has given the global shortcut no key yet/m.test(app.stderr), { timeoutMs: 30000, what: 'the note' }).catch(fail);
      assert.equal(app.stderr.match(/^keys: /gm).length, 1, app.stderr);
    } finally {
      await app.stop();
      profile.cleanup();
    }
  });
});
