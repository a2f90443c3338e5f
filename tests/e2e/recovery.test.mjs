// Web processes that die under the shipped application: both windows share
// one; when it dies, each window's page comes back in a new process and
// answers again, the circle still hides and restores the main window, and a
// process that keeps dying is restarted with growing pauses, one line on
// standard error per window and end.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { PAPER, colourShare, mainWindows, waitForPaintedPage } from './lib/checks.mjs';
import { launch } from './lib/app.mjs';
import { click, mouseMove, screenshot, windowGeometry } from './lib/x11.mjs';
import { descendantsOf, sleep, waitFor } from './lib/util.mjs';
import {
  centreOf, clickAt, holdChord, movePointer, releaseChord, sharedDisplay, startApp, startClickProbe, waitForCircleWindow,
  waitForMainShown,
} from './lib/circle.mjs';

// Live WebKit web processes below `root`, oldest first. Found by program name
// among all descendants: under a sandbox they are not the app's children.
function webProcesses(root) {
  const program = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    } catch {
      return ''; // gone meanwhile
    }
  };
  return descendantsOf(root)
    .filter((p) => p.state !== 'Z' && program(p.pid).endsWith('/WebKitWebProcess'))
    .sort((a, b) => a.start - b.start)
    .map((p) => p.pid);
}

// The lines the host wrote about ended web processes, with the window each names.
function endLines(app) {
  return app.stderr.split('\n').filter((line) => line.includes('the web process of window'))
    .map((line) => ({ line, label: /window '(\w+)'/.exec(line)?.[1] }));
}

describe('web process recovery', () => {
  const shared = sharedDisplay();
  const { cleanups, stopAll } = shared;
  let display;
  let env;

  before(() => {
    ({ display, env } = shared);
  });

  async function started() {
    const { app, main, circle, profile } = await startApp({ display, cleanups, painted: true });
    await waitForPaintedPage(env, main);
    // Both pages painted: one process serves them.
    const processes = webProcesses(app.pid);
    assert.equal(processes.length, 1, `the windows do not share one web process: ${processes}`);
    return { app, main, circle, profile, shared: processes[0] };
  }

  // Kills one web process and waits for the host's lines about it, one per
  // window it served; returns them.
  async function kill(app, pid, windows = 1) {
    const before_ = endLines(app).length;
    process.kill(pid, 'SIGKILL');
    const lines = await waitFor(() => {
      const now = endLines(app);
      return now.length >= before_ + windows ? now : undefined;
    }, { timeoutMs: 5000, what: `${windows} line(s) on standard error about the end of web process ${pid}`, describe: () => app.describe() });
    return lines.slice(before_);
  }

  // Kills web processes among `candidates` until one was the main window's;
  // the line about it.
  async function killMains(app, candidates) {
    for (const pid of candidates) {
      const [ended] = await kill(app, pid);
      if (ended.label === 'main') return ended;
    }
    throw new Error(`none of ${candidates} was the main window's web process; ${app.describe()}`);
  }

  // The section layout leaves a gap of background (under the scan-line
  // raster) where the home layout has its identity frame: window-relative
  // x 253..259 near y 400.
  async function showsSection(id) {
    const g = await windowGeometry(env, id);
    return colourShare(await screenshot(env), { x: g.x + 253, y: g.y + 380, width: 6, height: 40 }, PAPER, { step: 1 }) > 0.4;
  }

  // Clicks Inbox in the tree until the page shows the section layout, within `timeoutMs`.
  async function openSection(main, timeoutMs) {
    const g = await windowGeometry(env, main);
    // Tree items stand 27 px apart below the group title: Cloud, Timers, Inbox.
    await waitFor(async () => {
      await click(env, g.x + 460, g.y + 146);
      await mouseMove(env, 2, display.height - 2);
      return showsSection(main);
    }, { timeoutMs, intervalMs: 200, what: `the main page to open a section on a click within ${timeoutMs} ms` });
  }

  async function circleHidesAndRestores(app, circle) {
    const g = await windowGeometry(env, circle);
    const centre = centreOf(g);
    const probe = await startClickProbe(env, { x: g.x - 100, y: g.y - 50, width: 160, height: 160 });
    cleanups.push(() => probe.stop());
    await movePointer(env, centre.x, centre.y);
    const leaves = probe.leaves();
    await holdChord(env);
    await probe.waitForMore('LeaveNotify', leaves, { what: 'the summoned circle to take the pointer' });
    // As in the circle suite: a press within a few hundred ms of the circle
    // starting to take the mouse can be lost on its way into the page.
    await sleep(1000);
    // The first press into a freshly loaded circle page is lost (as it is
    // after a start; the drag journey in the circle suite meets it too): a
    // toggle gets a second press when the first changed nothing.
    for (const shown of [false, true]) {
      for (let press = 1; ; press += 1) {
        await clickAt(env, centre);
        try {
          await waitForMainShown(env, app.pid, shown, { timeoutMs: 5000 });
          break;
        } catch (error) {
          if (press === 2) throw error;
        }
      }
    }
    await releaseChord(env);
  }

  test('kill -9 of the shared web process: both pages answer again, the app lives on', async () => {
    try {
      const { app, main, circle, shared } = await started();
      const killedAt = Date.now();
      const lines = await kill(app, shared, 2);
      assert.deepEqual(lines.map((l) => l.label).sort(), ['circle', 'main'], app.stderr);
      for (const { line } of lines) assert.match(line, /crashed; reloading its page$/);
      assert.equal(await showsSection(main), false, 'the main page was not at home before the kill');
      await openSection(main, Math.max(0, killedAt + 5000 - Date.now()));
      await circleHidesAndRestores(app, circle);
      assert.ok(webProcesses(app.pid).length >= 1, 'no web process after the recovery');
      assert.equal(app.exit, null, app.describe());
    } finally {
      await stopAll();
    }
  });

  // A web process killed before it has told WebKit its pid makes the app
  // start again (the test below); here each new process is killed only once
  // its page shows, to see the pauses.
  test('a web process that keeps dying is restarted with growing pauses', async () => {
    try {
      const { app, main, shared } = await started();
      await openSection(main, 15000);
      // The shared process's end is each window's first; after it, each page
      // has a process of its own, and only the main window's is killed.
      let snapshot = webProcesses(app.pid);
      let ended = (await kill(app, shared, 2)).find((l) => l.label === 'main');
      for (let end = 1; ; end += 1) {
        // Taken after the line about the end: a pause measured from here is never too long.
        const killedAt = Date.now();
        assert.equal(ended.label, 'main', ended.line);
        const wait = end >= 3 ? 1000 * 2 ** (end - 3) : 0;
        if (end >= 3) {
          assert.match(ended.line, new RegExp(`crashed; ${end} ends within a minute, reloading its page in ${wait} ms$`));
        } else {
          assert.match(ended.line, /crashed; reloading its page$/);
        }
        // The fresh page opens at home, where the old frame showed a section.
        await waitFor(async () => !(await showsSection(main)), { timeoutMs: 20000, intervalMs: 100, what: `the main page to come back after end ${end}` });
        const pause = Date.now() - killedAt;
        // A back-off cannot come early, whatever the load.
        assert.ok(pause >= wait, `the page came back ${pause} ms after end ${end}, before its ${wait} ms pause`);
        const successors = webProcesses(app.pid).filter((pid) => !snapshot.includes(pid));
        assert.ok(successors.length > 0, 'no new web process for the main window');
        if (end === 4) break;
        await openSection(main, 15000);
        snapshot = webProcesses(app.pid);
        ended = await killMains(app, successors);
      }
      // One line per end, no more.
      assert.equal(endLines(app).filter((l) => l.label === 'main').length, 4, app.stderr);
      assert.equal(app.exit, null, app.describe());
    } finally {
      await stopAll();
    }
  });

  // WebKit ends the whole process when a web process dies before it has sent
  // its pid ("readPIDFromPeer: Unexpected short read"); the app then starts
  // itself again, once, as the same process.
  test('a replacement web process killed at once: the app starts again with its windows, still one instance', async () => {
    try {
      const { app, profile, shared } = await started();
      const known = new Set(webProcesses(app.pid));
      process.kill(shared, 'SIGKILL');
      // No await in this loop: the replacement is killed the moment it shows.
      let replacement;
      for (const deadline = Date.now() + 15000; !replacement && Date.now() < deadline;) {
        replacement = webProcesses(app.pid).find((pid) => !known.has(pid));
      }
      assert.ok(replacement, `no replacement web process appeared; ${app.describe()}`);
      process.kill(replacement, 'SIGKILL');

      const restartLine = (line) => line.includes('the web engine stopped');
      const line = await waitFor(() => app.stderr.split('\n').find(restartLine), {
        timeoutMs: 15000, what: 'the line about starting again', describe: () => app.describe(),
      });
      assert.match(line, /^tavik: the web engine stopped \(readPIDFromPeer: Unexpected short read from PID socket\..*\); starting again$/);
      // Same pid: a new web process for both windows, one main window (X may
      // give it the old one's id), painted, and the circle.
      await waitFor(() => {
        const now = webProcesses(app.pid);
        return now.length === 1 && now.every((pid) => !known.has(pid) && pid !== replacement);
      }, { timeoutMs: 30000, what: 'one new web process of the same process', describe: () => `${webProcesses(app.pid)}; ${app.describe()}` });
      const again = await waitFor(async () => {
        const ids = await mainWindows(env, { pid: app.pid });
        return ids.length === 1 ? ids[0] : undefined;
      }, { timeoutMs: 30000, what: 'one main window of the same process', describe: () => app.describe() });
      await waitForPaintedPage(env, again);
      await waitForCircleWindow(env, { pid: app.pid });
      assert.equal(app.stderr.split('\n').filter(restartLine).length, 1, app.stderr);
      assert.equal(app.exit, null, app.describe());

      // The restarted process still holds the single-instance rendezvous.
      const second = launch({ display, profile });
      cleanups.push(() => second.stop());
      assert.deepEqual(await second.waitExit({ timeoutMs: 15000 }), { code: 0, signal: null }, second.describe());
      assert.equal(app.exit, null, app.describe());
    } finally {
      await stopAll();
    }
  });
});
