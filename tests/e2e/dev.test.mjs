// Live development: scripts/dev serves a copy of the UI on the loopback interface and runs the
// development executable on it; a stylesheet edit shows in the running main window, same process.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { stripVTControlCharacters } from 'node:util';
import path from 'node:path';
import { startDisplay } from './lib/display.mjs';
import { createProfile } from './lib/app.mjs';
import { PAPER, colourShare, waitForMainWindow, waitForPaintedPage } from './lib/checks.mjs';
import { colourClose, screenshot, windowGeometry, windowPid } from './lib/x11.mjs';
import { waitForCircleWindow } from './lib/circle.mjs';
import { freePort, killGroup, repoRoot, sleep, spawnGroup, waitFor } from './lib/util.mjs';

// Local addresses of the sockets listening on `port`, from the kernel's tables.
function listeners(port) {
  const found = [];
  for (const [file, v6] of [['/proc/net/tcp', false], ['/proc/net/tcp6', true]]) {
    let text;
    try {
      text = readFileSync(file, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.trim().split('\n').slice(1)) {
      const [, local, , state] = line.trim().split(/\s+/);
      const [address, portHex] = local.split(':');
      if (state !== '0A' || Number.parseInt(portHex, 16) !== port) continue;
      if (!v6) {
        // Little-endian bytes: 0100007F is 127.0.0.1.
        found.push(address.match(/../g).reverse().map((b) => Number.parseInt(b, 16)).join('.'));
      } else {
        found.push(`[${address}]`);
      }
    }
  }
  return found;
}

describe('scripts/dev', () => {
  let display;
  let profile;
  let work;
  let dev;
  let port;
  let stylesheet;

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'tavik-dev-'));
    const ui = path.join(work, 'ui');
    const source = path.join(repoRoot, 'ui');
    cpSync(source, ui, {
      recursive: true,
      filter: (from) => !['node_modules', 'dist', 'test-results'].includes(path.relative(source, from)),
    });
    symlinkSync(path.join(source, 'node_modules'), path.join(ui, 'node_modules'));
    stylesheet = path.join(ui, 'styles', 'tavik.css');
    port = await freePort();
    display = await startDisplay({ framebuffer: true });
    profile = createProfile();
    dev = spawnGroup(path.join(repoRoot, 'scripts', 'dev'), ['--ui', ui], {
      env: { ...display.env, ...profile.env, TAVIK_DEV_PORT: String(port) },
    });
  });
  after(async () => {
    if (dev) await killGroup(dev);
    await display?.stop();
    profile?.cleanup();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('a colour token edited in the stylesheet repaints the running main window', async (t) => {
    const env = display.env;
    const describe = () => `scripts/dev: exit ${JSON.stringify(dev.exit)}\n${dev.stdout.slice(-3000)}\n${dev.stderr.slice(-3000)}`;
    const id = await waitForMainWindow(env, { timeoutMs: 300000 }).catch((error) => {
      throw new Error(`${error.message}\n${describe()}`);
    });
    const pid = await windowPid(env, id);
    assert.ok(pid, 'the main window names no process');
    await waitForPaintedPage(env, id);

    // Served from the loopback interface only.
    const addresses = listeners(port);
    assert.ok(addresses.length > 0, `nothing listens on port ${port}`);
    assert.deepEqual([...new Set(addresses)], ['127.0.0.1'], `listening on ${addresses.join(', ')}`);

    const geometry = await windowGeometry(env, id);
    const shot = await screenshot(env);
    const before = colourShare(shot, geometry, PAPER, { tolerance: 4 });
    assert.ok(before > 0.05, `the page shows too little paper (${before}) to see a change`);
    // Spots of paper across the window, watched straight in the screen's memory.
    const spots = [];
    for (let y = geometry.y + 5; y < geometry.y + geometry.height; y += 37) {
      for (let x = geometry.x + 5; x < geometry.x + geometry.width; x += 41) {
        if (colourClose(shot.hex(x, y), PAPER, 1)) spots.push([x, y]);
      }
    }
    spots.splice(60);
    assert.ok(spots.length >= 10, `only ${spots.length} spots of paper`);

    // The circle at rest shows the "on" colour, faintly: its pixels as they are now.
    const circle = await waitForCircleWindow(env, { pid });
    const ring = await windowGeometry(env, circle);
    const circleSpots = [];
    for (let y = ring.y + 2; y < ring.y + ring.height - 2; y += 4) {
      for (let x = ring.x + 2; x < ring.x + ring.width - 2; x += 4) circleSpots.push([x, y, display.pixel(x, y)]);
    }

    // The paper theme's page colour and "on" colour, the first --bg and --on of the stylesheet.
    const blue = '#2f6db5';
    const text = readFileSync(stylesheet, 'utf8');
    for (const token of [`--bg: ${PAPER};`, '--on: #2a251f;']) {
      assert.ok(text.includes(token), `the stylesheet no longer sets ${token}`);
    }
    const written = Date.now();
    writeFileSync(stylesheet, text.replace(`--bg: ${PAPER};`, `--bg: ${blue};`).replace('--on: #2a251f;', '--on: #ff0000;'));

    let turned = 0;
    while (Date.now() - written < 20000) {
      turned = spots.filter(([x, y]) => colourClose(display.pixel(x, y), blue, 4)).length;
      if (turned >= spots.length / 2) break;
      await sleep(2);
    }
    const ms = Date.now() - written;
    if (turned < spots.length / 2) {
      const late = await screenshot(env);
      const seenAt = spots.slice(0, 5).map(([x, y]) => `${x},${y}: file ${display.pixel(x, y)} shot ${late.hex(x, y)}`);
      assert.fail(`after ${ms} ms only ${turned} of ${spots.length} spots show the new colour (${seenAt.join('; ')})\n${describe()}`);
    }
    t.diagnostic(`stylesheet saved to the new colour on screen: ${ms} ms`);
    const after = await screenshot(env);
    assert.ok(colourShare(after, geometry, blue, { tolerance: 4 }) >= before / 2, 'the new colour covers too little of the window');
    assert.ok(colourShare(after, geometry, PAPER, { tolerance: 4 }) < before / 2, 'the old colour still covers the window');

    // The circle window follows.
    await waitFor(() => circleSpots.filter(([x, y, was]) => display.pixel(x, y) !== was).length >= circleSpots.length / 4, {
      timeoutMs: 20000,
      what: 'the circle window to show the new colour',
      describe,
    });

    // Replaced in the page, not by reloading it. The server colours its log when CI is set.
    const log = () => stripVTControlCharacters(dev.stdout);
    await waitFor(() => /hmr update \/styles\/tavik\.css/.test(log()), { what: 'the server to report the update', describe });
    assert.doesNotMatch(log(), /page reload/);

    // The same process and the same window: nothing restarted.
    assert.equal(dev.exit, null, describe());
    assert.equal(await windowPid(env, id), pid);
    assert.deepEqual(await waitForMainWindow(env), id);
    process.kill(pid, 0);
  });
});
