// The main window's page as assistive technology reads it from the real application: through
// AT-SPI, the navigation tree with its name and items, the current item marked, and the theme
// switch with its pressed state; the items and the switch pressed through AT-SPI actions.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startDisplay } from './lib/display.mjs';
import { binaryPath, createProfile, launch } from './lib/app.mjs';
import { waitForMainWindow } from './lib/checks.mjs';
import { repoRoot, run, waitFor } from './lib/util.mjs';

const READER = path.join(repoRoot, 'tests', 'e2e', 'lib', 'atspi_tree.py');
const SECTIONS = ['Cloud', 'Timers', 'Inbox', 'Problems', 'Settings'];

describe('the main window through AT-SPI', () => {
  let display;
  let profile;
  let app;

  // The process's accessible tree, after pressing the node named `press` if given.
  async function tree(press) {
    const args = [READER, String(app.pid), ...(press ? ['--press', press] : [])];
    // Debian's Python, the one with Debian's pyatspi (another python3 may come first on PATH).
    const { code, stdout, stderr } = await run('/usr/bin/python3', args, { env: display.env, allowFailure: true, timeoutMs: 30000 });
    if (code !== 0) throw new Error(`atspi_tree.py ${args.slice(1).join(' ')} exited ${code}: ${stderr.trim()}`);
    return JSON.parse(stdout);
  }

  // What a screen reader needs of the page: the named navigation landmark, its items in
  // order with their current mark, and the switch with its role and pressed state.
  function reading(nodes) {
    const navAt = nodes.findIndex((n) => n.attributes['xml-roles'] === 'navigation');
    if (navAt < 0) return undefined;
    const nav = nodes[navAt];
    const inside = [];
    for (const n of nodes.slice(navAt + 1)) {
      if (n.depth <= nav.depth) break;
      inside.push(n);
    }
    const items = inside.filter((n) => SECTIONS.includes(n.name) && n.role === 'push button');
    const theme = nodes.filter((n) => n.name === 'Theme' && n.role.endsWith('button'));
    return {
      nav: { role: nav.role, name: nav.name },
      items: items.map((n) => [n.name, n.attributes.current ?? null]),
      theme: theme.map((n) => [n.role, n.states.includes('pressed') || n.states.includes('checked')]),
    };
  }

  async function waitForReading(expected, press) {
    let last;
    let pressed = false;
    await waitFor(
      async () => {
        const got = await tree(pressed ? undefined : press);
        pressed = true;
        last = got.tree ? reading(got.tree) : { apps: got.apps };
        try {
          assert.deepEqual(last, expected);
          return true;
        } catch {
          return false;
        }
      },
      { timeoutMs: 30000, intervalMs: 500, what: 'the accessible tree to read as expected', describe: () => JSON.stringify(last) },
    );
  }

  before(async () => {
    binaryPath('tavik');
    display = await startDisplay({ accessibilityBus: true });
    profile = createProfile();
    app = launch({ display, profile });
    await waitForMainWindow(display.env, { pid: app.pid, timeoutMs: 45000 });
  });

  after(async () => {
    await app?.stop();
    profile?.cleanup();
    await display?.stop();
  });

  const items = (current) => SECTIONS.map((s) => [s, s === current ? 'page' : null]);
  const nav = { role: 'landmark', name: 'Sections' };

  // [what, button pressed through AT-SPI first (as a screen reader user would), what is read]
  const steps = [
    ['at home: the named navigation, five items, none current; the switch not pressed', undefined, { nav, items: items(), theme: [['toggle button', false]] }],
    ['pressing Inbox marks it current; the small panel brings its own switch', 'Inbox', { nav, items: items('Inbox'), theme: [['toggle button', false]] }],
    ['pressing the switch turns it pressed (the dark theme)', 'Theme', { nav, items: items('Inbox'), theme: [['toggle button', true]] }],
  ];
  for (const [what, press, expected] of steps) {
    test(what, () => waitForReading(expected, press));
  }
});
