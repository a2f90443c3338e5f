// The keyboard focus of the main window as assistive technology reads it through AT-SPI: Tab and
// Shift+Tab go round the page's own controls and never stop on the window itself (a stop with
// nothing focused, which a screen reader reads as a nameless widget), and when the window is
// left and brought back the control that had the focus has it again.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startDisplay } from './lib/display.mjs';
import { binaryPath, createProfile, launch } from './lib/app.mjs';
import { waitForMainWindow } from './lib/checks.mjs';
import { activeWindow, key } from './lib/x11.mjs';
import { killGroup, repoRoot, run, spawnGroup, waitFor } from './lib/util.mjs';

const READER = path.join(repoRoot, 'tests', 'e2e', 'lib', 'atspi_tree.py');
// Controls every cycle must pass: the title bar's and the home page's.
const CONTROLS = ['Minimize', 'Maximize', 'Close', 'Theme', 'Cloud', 'Timers', 'Inbox', 'Problems', 'Settings'];

describe('the main window keeps the keyboard focus in its page', () => {
  let display;
  let profile;
  let app;
  let main;

  // The deepest focused node inside the page's document, as "role:name", or null when the
  // focus is on no control of the page; and whether the application's window is active.
  async function focus() {
    const { code, stdout, stderr } = await run('/usr/bin/python3', [READER, String(app.pid)], { env: display.env, allowFailure: true, timeoutMs: 30000 });
    if (code !== 0) throw new Error(`atspi_tree.py exited ${code}: ${stderr.trim()}`);
    const nodes = JSON.parse(stdout).tree ?? [];
    const active = nodes.some((n) => n.role === 'frame' && n.states.includes('active'));
    const documentAt = nodes.findIndex((n) => n.role === 'document web');
    let control = null;
    if (documentAt >= 0) {
      for (const n of nodes.slice(documentAt + 1)) {
        if (n.depth <= nodes[documentAt].depth) break;
        if (n.states.includes('focused')) control = `${n.role}:${n.name}`;
      }
    }
    const names = new Set(nodes.slice(documentAt + 1).map((n) => n.name));
    return { frameActive: active, control, shown: documentAt >= 0 && CONTROLS.every((c) => names.has(c)) };
  }

  // Presses `chord` and waits for the focus to rest on another control of the page. A stop
  // outside the page never shows a control, so it ends in the wait's failure.
  async function press(chord, from) {
    await key(display.env, chord);
    let last;
    const moved = await waitFor(
      async () => {
        last = await focus();
        return last.control && last.control !== from ? last.control : undefined;
      },
      { timeoutMs: 10000, intervalMs: 100, what: `${chord} from ${from} to focus another control of the page`, describe: () => JSON.stringify(last) },
    );
    return moved;
  }

  async function stops(chord, from, count) {
    const seen = [];
    let at = from;
    for (let i = 0; i < count; i++) {
      at = await press(chord, at);
      seen.push(at);
    }
    return seen;
  }

  before(async () => {
    binaryPath('tavik');
    display = await startDisplay({ accessibilityBus: true });
    profile = createProfile();
    app = launch({ display, profile });
    main = await waitForMainWindow(display.env, { pid: app.pid, timeoutMs: 45000 });
    // As a user waits for the page to show before pressing a key.
    let last;
    await waitFor(
      async () => {
        last = await focus();
        return (last.frameActive && last.shown) || undefined;
      },
      { timeoutMs: 30000, intervalMs: 200, what: 'the main window active with its page on the accessibility bus', describe: () => JSON.stringify(last) },
    );
  });

  after(async () => {
    await app?.stop();
    profile?.cleanup();
    await display?.stop();
  });

  let cycle;
  test('Tab goes round the page: every stop is a page control, the same ones in the same order each time', async () => {
    const first = await press('Tab', null);
    // Round once to learn the page's own order, then twice more: no stop may differ.
    const round = [first];
    for (;;) {
      const next = await press('Tab', round.at(-1));
      if (next === first) break;
      round.push(next);
      assert.ok(round.length <= 40, `Tab never came back to ${first}: ${round.join(', ')}`);
    }
    for (const name of CONTROLS) assert.ok(round.some((c) => c.endsWith(`:${name}`)), `${name} is not in the Tab order: ${round.join(', ')}`);
    const again = await stops('Tab', first, 2 * round.length);
    assert.deepEqual(again, [...round.slice(1), first, ...round.slice(1), first]);
    cycle = round;
  });

  test('Shift+Tab goes round the same controls backwards, twice', async () => {
    assert.ok(cycle, 'needs the order learnt by Tab');
    const back = [...cycle].reverse();
    const seen = await stops('shift+Tab', cycle[0], 2 * cycle.length);
    // From the first control backwards: the last, ..., the first, twice.
    assert.deepEqual(seen, [...back, ...back]);
  });

  test('leaving the window and coming back with Alt+Tab gives the focus back to the same control, three times', async () => {
    // Rest on a control in the middle of the page, not the first one a fresh focus would take.
    let at = (await focus()).control;
    for (let i = 0; !at?.endsWith(':Inbox'); i++) {
      assert.ok(i < 40, `Tab never reached Inbox (at ${at})`);
      at = await press('Tab', at);
    }
    const target = at;
    const other = spawnGroup('xmessage', ['-name', 'elsewhere', '-geometry', '300x100+50+50', 'elsewhere'], { env: display.env });
    const left = async (what) => {
      let last;
      await waitFor(
        async () => {
          last = { active: await activeWindow(display.env), ...(await focus()) };
          return (last.active !== null && last.active !== main && !last.frameActive) || undefined;
        },
        { timeoutMs: 10000, intervalMs: 100, what, describe: () => JSON.stringify(last) },
      );
    };
    try {
      // A new window takes the focus as it maps.
      await left('the other window to take the focus from the main window');
      for (let round = 1; round <= 3; round++) {
        await key(display.env, 'alt+Tab');
        let last;
        await waitFor(
          async () => {
            last = { active: await activeWindow(display.env), ...(await focus()) };
            return (last.active === main && last.frameActive && last.control === target) || undefined;
          },
          { timeoutMs: 10000, intervalMs: 100, what: `round ${round}: the main window back by Alt+Tab with ${target} focused`, describe: () => JSON.stringify(last) },
        );
        await key(display.env, 'alt+Tab');
        await left(`round ${round}: Alt+Tab to the other window`);
      }
    } finally {
      await killGroup(other);
    }
  });
});
