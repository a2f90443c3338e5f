// The harness itself against a plain X client, so a failing product suite
// points at the product: a decorated xmessage must look decorated, its colour
// must be read back, and the manager must minimize, restore and close it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay } from './lib/display.mjs';
import { spawnGroup, killGroup, waitFor } from './lib/util.mjs';
import {
  activateWindow, activeWindow, closeWindow, frameExtents, frameGeometry, isMinimized, minimizeWindow,
  screenshot, waitForWindow, windowGeometry,
} from './lib/x11.mjs';
import { colourShare } from './lib/checks.mjs';

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

test('harness sees, paints, minimizes, restores and closes a plain X client', async () => {
  const env = display.env;
  const client = spawnGroup('xmessage', ['-title', 'probe', '-bg', '#123456', '-fg', '#123456', '-geometry', '320x120+100+100', 'probe'], { env });
  try {
    const id = await waitForWindow(env, { name: '^probe$' }, { timeoutMs: 10000 });
    const inner = await windowGeometry(env, id);
    assert.deepEqual([inner.width, inner.height], [320, 120]);

    // openbox decorates ordinary windows: the frame check can tell.
    const extents = await frameExtents(env, id);
    assert.ok(extents && extents[2] > 0, `expected a title bar, got extents ${extents}`);
    const frame = await frameGeometry(env, id);
    assert.ok(frame.height > inner.height);

    const shot = await screenshot(env);
    assert.equal(shot.width, display.width);
    assert.ok(colourShare(shot, inner, '#123456') > 0.5, 'the client colour was not read back');
    assert.ok(colourShare(shot, inner, '#dcd6c6') === 0);

    await minimizeWindow(env, id);
    await waitFor(() => isMinimized(env, id), { what: 'minimized' });
    await activateWindow(env, id);
    await waitFor(async () => !(await isMinimized(env, id)) && (await activeWindow(env)) === id, { what: 'restored and active' });

    await closeWindow(env, id);
    const exit = await Promise.race([client.exited, new Promise((r) => setTimeout(() => r('timeout'), 5000))]);
    assert.notEqual(exit, 'timeout', 'alt+F4 did not close the client');
  } finally {
    await killGroup(client);
  }
});
