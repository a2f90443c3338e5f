// The web process sandbox of the shipped executable: on where it can start,
// read from the running web processes; where it cannot, the pages still show
// and standard error says so once.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay } from './lib/display.mjs';
import { createProfile, launch } from './lib/app.mjs';
import { waitForMainWindow, waitForPaintedPage } from './lib/checks.mjs';
import { waitFor } from './lib/util.mjs';

// Every process below `root`, with its short name.
function descendants(root) {
  const parent = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The name is in parentheses and may hold spaces; the parent follows the state.
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const after = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(entry), { ppid: Number(after[1]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    for (const [child, info] of parent) {
      if (info.ppid === pid) {
        found.push({ pid: child, comm: info.comm });
        queue.push(child);
      }
    }
  }
  return found;
}

const mountNamespace = (pid) => fs.readlinkSync(`/proc/${pid}/ns/mnt`);
const webProcesses = (pid) => descendants(pid).filter((p) => p.comm.startsWith('WebKitWebProces'));
const sandboxLines = (text) => text.split('\n').filter((line) => /sandbox/i.test(line));

describe('the web process sandbox', () => {
  let display;
  let profile;
  let app;

  before(async () => {
    display = await startDisplay();
  });
  after(async () => {
    await app?.stop();
    profile?.cleanup();
    await display?.stop();
  });

  async function startAndPaint(options) {
    profile = createProfile();
    app = launch({ display, profile, ...options });
    const main = await waitForMainWindow(display.env, { pid: app.pid });
    await waitForPaintedPage(display.env, main);
    // Both windows' pages: the main one and the circle.
    return waitFor(() => {
      const found = webProcesses(app.pid);
      return found.length >= 2 ? found : undefined;
    }, { what: 'two web processes below the app', describe: () => JSON.stringify(descendants(app.pid)) });
  }

  async function stop() {
    await app.stop();
    app = undefined;
    profile.cleanup();
    profile = undefined;
  }

  test('the shipped app runs every web process in a mount namespace of its own, below bwrap', async () => {
    const web = await startAndPaint({});
    const own = mountNamespace(app.pid);
    for (const { pid } of web) assert.notEqual(mountNamespace(pid), own, `web process ${pid} shares the app's mount namespace`);
    assert.ok(descendants(app.pid).some((p) => p.comm === 'bwrap'), JSON.stringify(descendants(app.pid)));
    assert.deepEqual(sandboxLines(app.stderr), []);
    await stop();
  });

  test('where bwrap cannot start, the pages still show and standard error says so in one line', async () => {
    // A launcher that fails as bwrap does without user namespaces.
    const fake = path.join(fs.mkdtempSync('/tmp/tavik-bwrap-'), 'bwrap');
    fs.writeFileSync(fake, '#!/bin/sh\necho "bwrap: No permissions to creating new namespace, likely because the kernel does not allow non-privileged user namespaces." >&2\nexit 1\n', { mode: 0o755 });
    try {
      const web = await startAndPaint({ bindFiles: [[fake, '/usr/bin/bwrap']] });
      const own = mountNamespace(app.pid);
      for (const { pid } of web) assert.equal(mountNamespace(pid), own, `web process ${pid} is in another mount namespace`);
      assert.deepEqual(sandboxLines(app.stderr), [
        'tavik: web pages run without the process sandbox (bwrap cannot start it here: bwrap: No permissions to creating new namespace, likely because the kernel does not allow non-privileged user namespaces.)',
      ]);
      await stop();
    } finally {
      fs.rmSync(path.dirname(fake), { recursive: true, force: true });
    }
  });
});
