// Live development: scripts/dev serves a copy of the UI on the loopback interface and runs the
// development executable on it. It is the real app: the page API, the grants and the events work
// (minimize, the circle's summoned click); a stylesheet edit shows in the running windows, same
// process. A busy port or a server that scripts/dev did not start is refused with a clear error.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { stripVTControlCharacters } from 'node:util';
import path from 'node:path';
import { startDisplay } from './lib/display.mjs';
import { createProfile } from './lib/app.mjs';
import { PAPER, colourShare, mainWindows, waitForMainWindow, waitForPaintedPage } from './lib/checks.mjs';
import { activateWindow, colourClose, isMinimized, screenshot, windowGeometry, windowPid } from './lib/x11.mjs';
import {
  centreOf, clickAt, holdChord, movePointer, releaseChord, startClickProbe, waitForCircleWindow, waitForMainShown,
  waitForPaintedCircle,
} from './lib/circle.mjs';
import { binaryPath } from './lib/app.mjs';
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
    // The UI reads the names it shares with the host, and the version, beside it.
    cpSync(path.join(repoRoot, 'contract'), path.join(work, 'contract'), { recursive: true });
    cpSync(path.join(repoRoot, 'CMakeLists.txt'), path.join(work, 'CMakeLists.txt'));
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

  const describeDev = () => `scripts/dev: exit ${JSON.stringify(dev.exit)}\n${dev.stdout.slice(-3000)}\n${dev.stderr.slice(-3000)}`;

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

  test('a saved view is replaced in place (hot module replacement), not by reloading the page', async () => {
    const view = path.join(work, 'ui', 'src', 'app.tsx');
    const text = readFileSync(view, 'utf8');
    const crumb = '<span className="ov-crumb">';
    assert.ok(text.includes(crumb), 'the view no longer has its crumb');
    const log = () => stripVTControlCharacters(dev.stdout);
    const updates = (log().match(/hmr update \/src\/app\.tsx/g) ?? []).length;
    writeFileSync(view, text.replace(crumb, '<span className="ov-crumb" data-edited="">'));
    await waitFor(() => (log().match(/hmr update \/src\/app\.tsx/g) ?? []).length > updates, {
      timeoutMs: 20000, what: 'the server to send the view as an update', describe: describeDev,
    });
    assert.doesNotMatch(log(), /page reload|hmr invalidate/, describeDev());
    assert.equal(dev.exit, null, describeDev());
  });

  test('the page API works: the main window\'s own minimize control minimizes it', async () => {
    const env = display.env;
    const id = await waitForMainWindow(env, { timeoutMs: 300000 }).catch((error) => {
      throw new Error(`${error.message}\n${describeDev()}`);
    });
    // The controls sit at the title bar's right end, 40 px each: minimize, maximize, close.
    const g = await windowGeometry(env, id);
    await clickAt(env, { x: g.x + g.width - 100, y: g.y + 18 });
    await waitFor(() => isMinimized(env, id), { timeoutMs: 20000, what: 'the main window to minimize', describe: describeDev });
    await activateWindow(env, id);
    await waitFor(async () => !(await isMinimized(env, id)), { what: 'the main window to come back' });
  });

  test('the events work: a summoned circle\'s click hides the main window and the next brings it back', async () => {
    const env = display.env;
    const id = await waitForMainWindow(env, { timeoutMs: 300000 });
    const pid = await windowPid(env, id);
    const circle = await waitForCircleWindow(env, { pid });
    await waitForPaintedCircle(env, circle);
    const centre = centreOf(await windowGeometry(env, circle));
    // A window under the circle hears the pointer leave when the summoned circle takes it.
    const probe = await startClickProbe(env, { x: centre.x - 120, y: centre.y - 120 });
    try {
      await movePointer(env, centre.x, centre.y);
      const leaves = probe.leaves();
      await holdChord(env);
      try {
        await probe.waitForMore('LeaveNotify', leaves, { what: 'the summoned circle to take the pointer' });
        await clickAt(env, centre);
        await waitForMainShown(env, pid, false, { timeoutMs: 20000 });
        await clickAt(env, centre);
        await waitForMainShown(env, pid, true, { timeoutMs: 20000 });
      } finally {
        await releaseChord(env);
      }
    } finally {
      await probe.stop();
    }
  });
});

// A server on the dev port that scripts/dev did not start: another user's, or any other process.
describe('a foreign dev server', () => {
  let server;
  let port;
  let display;
  let profile;
  const seen = [];

  before(async () => {
    port = await freePort();
    // In a process of its own: the test's process is not the server.
    server = spawnGroup(process.execPath, ['-e', `
      require('node:http').createServer((req, res) => {
        console.log('request ' + req.url);
        res.setHeader('Content-Type', 'text/html');
        res.end('<!doctype html><title>not ours</title><body style="background:#ff00ff">not ours');
      }).listen(${port}, '127.0.0.1', () => console.log('listening'));
    `]);
    await waitFor(() => server.stdout.includes('listening'), { what: 'the foreign server to listen' });
    display = await startDisplay();
    profile = createProfile();
  });
  after(async () => {
    if (server) await killGroup(server);
    await display?.stop();
    profile?.cleanup();
  });

  test('tavik-dev refuses it with a clear error and shows no window', async () => {
    const env = {
      ...display.env, ...profile.env, TAVIK_DEV_PORT: String(port), TAVIK_DEV_NONCE: 'AAAAAAAAAAAAAAAAAAAAAAAA',
      // A live process of this user, but not the one that listens.
      TAVIK_DEV_SERVER_PID: String(process.pid),
    };
    const app = spawnGroup(binaryPath('tavik-dev'), [], { env });
    await waitFor(() => app.exit !== null, { timeoutMs: 60000, what: 'tavik-dev to exit', describe: () => app.stderr });
    assert.notEqual(app.exit.code, 0);
    assert.match(app.stderr, new RegExp(`will not show pages from 127\\.0\\.0\\.1:${port}: a process other than the dev server`));
    assert.deepEqual(await mainWindows(display.env), []);
    assert.doesNotMatch(server.stdout, /request/, 'the foreign server was asked for a page');
  });

  test('scripts/dev refuses a busy port before its set-up and build', async () => {
    const dev = spawnGroup(path.join(repoRoot, 'scripts', 'dev'), [], {
      env: { ...display.env, ...profile.env, TAVIK_DEV_PORT: String(port) },
    });
    await waitFor(() => dev.exit !== null, { timeoutMs: 30000, what: 'scripts/dev to exit', describe: () => dev.stdout + dev.stderr });
    assert.notEqual(dev.exit.code, 0);
    assert.match(dev.stderr, new RegExp(`something already listens on 127\\.0\\.0\\.1:${port}`));
    assert.doesNotMatch(dev.stdout + dev.stderr, /building the development executable|\[setup\]/);
    assert.doesNotMatch(server.stdout, /request/);
  });
});
