// The main window as Orca, Debian's screen reader, reads it: what Orca says, from its own speech
// log, as a user goes round the window with Tab, along the navigation with the arrows, opens a
// section with Enter, leaves it with Escape, "← Home" and the path bar's Home, and comes back to
// the window with Alt+Tab. Orca speaks through a speech-dispatcher of the suite's own, with
// espeak-ng, into ALSA's null device.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDisplay } from './lib/display.mjs';
import { binaryPath, createProfile, launch } from './lib/app.mjs';
import { waitForMainWindow } from './lib/checks.mjs';
import { activeWindow, key } from './lib/x11.mjs';
import { killGroup, repoRoot, run, spawnGroup, waitFor } from './lib/util.mjs';

const ORCA = path.join(repoRoot, 'tests', 'e2e', 'lib', 'orca_speech.py');
const READER = path.join(repoRoot, 'tests', 'e2e', 'lib', 'atspi_tree.py');

// What Orca says on entering the navigation, before the item: its landmark, the list's group
// name and its size.
const INTO_TREE = ['landmark Sections', 'TAVIK.', 'List with 5 items.'];
const item = (label) => `${label} push button.`;
// Home's panel: named so when it takes the focus, and as the landmark a control lies in.
const HOME = 'landmark TAVIK.';
const IN_HOME = 'landmark TAVIK';

describe('Orca reading the main window', () => {
  let dir;
  let display;
  let speechd;
  let orca;
  let profile;
  let app;
  let main;

  // Orca's utterances so far, in order.
  const said = () => [...orca.stdout.matchAll(/ - SPEECH OUTPUT: '(.*)' ?\{/g)].map((m) => m[1]);

  // Presses `chord` and waits until what Orca says from then on is `expected`, utterance for
  // utterance. A stop Orca reads otherwise, or not at all, fails with what it did say; so does
  // anything it said after the previous step was heard.
  let heardUpTo = 0;
  async function step(chord, expected) {
    assert.deepEqual(said().slice(heardUpTo), [], `said before ${chord}, after the previous step`);
    const from = said().length;
    await key(display.env, chord);
    let heard;
    await waitFor(
      () => {
        heard = said().slice(from);
        return heard.length >= expected.length || undefined;
      },
      { timeoutMs: 10000, intervalMs: 50, what: `Orca to speak after ${chord}: ${JSON.stringify(expected)}`, describe: () => JSON.stringify(heard) },
    );
    assert.deepEqual(heard, expected, `after ${chord}`);
    heardUpTo = from + heard.length;
  }

  const steps = async (list) => {
    for (const [chord, expected] of list) await step(chord, expected);
  };

  before(async () => {
    binaryPath('tavik');
    dir = mkdtempSync(path.join(tmpdir(), 'tavik-orca-'));
    display = await startDisplay({ accessibilityBus: true });

    // speech-dispatcher with espeak-ng only, into ALSA's null device, on a socket of its own.
    const conf = path.join(dir, 'speechd');
    mkdirSync(conf);
    symlinkSync('/etc/speech-dispatcher/modules', path.join(conf, 'modules'));
    writeFileSync(
      path.join(conf, 'speechd.conf'),
      'AudioOutputMethod "alsa"\nAudioALSADevice "null"\nAddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\nDefaultModule espeak-ng\n',
    );
    const socket = path.join(dir, 'speechd.sock');
    const speechEnv = { ...display.env, SPEECHD_ADDRESS: `unix_socket:${socket}` };
    // Its pid file in the suite's folder too: the default one is per user, and a speech-dispatcher
    // the user (or another run) already has would make this one refuse to start.
    speechd = spawnGroup(
      'speech-dispatcher',
      ['--run-single', '--timeout', '0', '--config-dir', conf, '--socket-path', socket, '--pid-file', path.join(dir, 'speechd.pid'), '--log-dir', dir],
      { env: { ...speechEnv, XDG_RUNTIME_DIR: dir } },
    );
    await waitFor(async () => {
      if (speechd.exit) throw new Error(`speech-dispatcher exited: ${speechd.stderr.trim()}`);
      return (await run('spd-say', ['--wait', 'ready'], { env: speechEnv, allowFailure: true, timeoutMs: 5000 })).code === 0;
    }, { timeoutMs: 20000, intervalMs: 200, what: 'speech-dispatcher to speak' });

    // Orca with its settings in a folder of its own: no echo of the keys the suite types, so
    // that what it says is what it reads.
    const prefs = path.join(dir, 'orca');
    mkdirSync(prefs);
    const general = { enableKeyEcho: false };
    writeFileSync(
      path.join(prefs, 'user-settings.conf'),
      JSON.stringify({ general, pronunciations: {}, keybindings: {}, profiles: { default: { profile: ['Default', 'default'], ...general } } }),
    );
    orca = spawnGroup('/usr/bin/python3', [ORCA, '--user-prefs', prefs], { env: { ...speechEnv, HOME: dir, XDG_CONFIG_HOME: dir } });
    await waitFor(
      () => {
        if (orca.exit) throw new Error(`Orca exited: ${orca.stderr.trim()}`);
        return said().includes('Screen reader on.') && / - SPEECH DISPATCHER: Speaking /.test(orca.stdout);
      },
      { timeoutMs: 30000, intervalMs: 100, what: 'Orca to announce itself through speech-dispatcher', describe: () => orca.stdout.slice(-500) },
    );

    // The application after the screen reader, as a user who relies on one starts it.
    profile = createProfile();
    app = launch({ display, profile });
    main = await waitForMainWindow(display.env, { pid: app.pid, timeoutMs: 45000 });
    // As a user waits for the page to show before pressing a key: its controls on the bus.
    await waitFor(
      async () => {
        const { code, stdout } = await run('/usr/bin/python3', [READER, String(app.pid)], { env: display.env, allowFailure: true, timeoutMs: 30000 });
        const nodes = code === 0 ? (JSON.parse(stdout).tree ?? []) : [];
        return nodes.some((n) => n.name === 'Settings' && n.role === 'push button') || undefined;
      },
      { timeoutMs: 30000, intervalMs: 200, what: 'the page on the accessibility bus' },
    );
    await waitFor(() => said().includes('Tavik frame.') || undefined, { timeoutMs: 10000, what: 'Orca to read the window as it comes up', describe: () => JSON.stringify(said()) });
    heardUpTo = said().length;
  });

  after(async () => {
    await app?.stop();
    profile?.cleanup();
    if (orca) await killGroup(orca);
    if (speechd) await killGroup(speechd);
    await display?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const ROUND = [
    ['Tab', [item('Minimize')]],
    ['Tab', [item('Maximize')]],
    ['Tab', [item('Close')]],
    ['Tab', [IN_HOME, 'Theme toggle button not pressed.']],
    ['Tab', [...INTO_TREE, item('Cloud')]],
    ['Tab', [item('Timers')]],
    ['Tab', [item('Inbox')]],
    ['Tab', [item('Problems')]],
    ['Tab', [item('Settings')]],
  ];

  test('Tab goes round the window: each control read by name and role, the navigation with its group name and size, twice', async () => {
    await steps(ROUND);
    await steps([['Tab', ['leaving list.', item('Minimize')]], ...ROUND.slice(1)]);
  });

  test('Shift+Tab goes back the same way', async () => {
    await steps([
      ['shift+Tab', [item('Problems')]],
      ['shift+Tab', [item('Inbox')]],
      ['shift+Tab', [item('Timers')]],
      ['shift+Tab', [item('Cloud')]],
      ['shift+Tab', ['leaving list.', IN_HOME, 'Theme toggle button not pressed.']],
      ['shift+Tab', [item('Close')]],
    ]);
  });

  test('the arrows move along the navigation, read item by item', async () => {
    await steps([
      ['Tab', [IN_HOME, 'Theme toggle button not pressed.']],
      ['Tab', [...INTO_TREE, item('Cloud')]],
      ['Down', [item('Timers')]],
      ['Down', [item('Inbox')]],
      ['Up', [item('Timers')]],
      ['End', [item('Settings')]],
      ['Home', [item('Cloud')]],
    ]);
  });

  // Each way into a section and back home, three times over: Orca reads the section that
  // opened by its heading, and home by the product's name when the page returns there.
  test('Enter on an item reads the section it opens; Escape, "← Home" and the path bar\'s Home read home', async () => {
    for (let round = 0; round < 3; round++) {
      // at home, on Cloud
      await steps([
        ['Down', [item('Timers')]],
        ['Return', ['leaving list.', 'landmark Timers.']],
        // back into the tree from the page: the path bar's Home, then the last item
        ['shift+Tab', [item('Home')]],
        ['shift+Tab', [...INTO_TREE, item('Settings')]],
        ['Up', [item('Problems')]],
        ['Return', ['leaving list.', 'landmark Problems.']],
        ['shift+Tab', [item('Home')]],
        ['shift+Tab', [...INTO_TREE, item('Settings')]],
        ['Escape', ['leaving list.', HOME]],
        ['Tab', ['Theme toggle button not pressed.']],
        ['Tab', [...INTO_TREE, item('Cloud')]],
        ['Return', ['leaving list.', 'landmark Cloud.']],
        // round the window to the small panel's "← Home"
        ['Tab', [item('Minimize')]],
        ['Tab', [item('Maximize')]],
        ['Tab', [item('Close')]],
        ['Tab', ['← HOME push button.']],
        ['Return', [HOME]],
        ['Tab', ['Theme toggle button not pressed.']],
        ['Tab', [...INTO_TREE, item('Cloud')]],
        ['End', [item('Settings')]],
        ['Return', ['leaving list.', 'landmark Settings.']],
        ['shift+Tab', [item('Home')]],
        ['Return', [HOME]],
        ['Tab', ['Theme toggle button not pressed.']],
        ['Tab', [...INTO_TREE, item('Cloud')]],
      ]);
    }
  });

  // Known fault: back in the window, the GTK web view's own accessible (a nameless filler)
  // claims the focus and Orca reads "grayed." instead of the control that has it in the page.
  test('leaving the window and coming back with Alt+Tab reads the control that had the focus, three times', async () => {
    await step('Down', [item('Timers')]);
    // A window without accessibility: Orca stays silent while it is active.
    const other = spawnGroup('xmessage', ['-name', 'elsewhere', '-geometry', '300x100+50+50', 'elsewhere'], { env: display.env });
    const away = (what) =>
      waitFor(async () => ((await activeWindow(display.env)) ?? main) !== main || undefined, { timeoutMs: 10000, intervalMs: 100, what });
    try {
      await away('the other window to take the focus as it maps');
      for (let round = 1; round <= 3; round++) {
        // Orca may first name the window and the navigation it comes back into, as its events
        // race; what it reads last, and nothing else, is the item.
        assert.deepEqual(said().slice(heardUpTo), [], `round ${round}: said before Alt+Tab`);
        const from = said().length;
        await key(display.env, 'alt+Tab');
        let heard;
        await waitFor(
          () => {
            heard = said().slice(from);
            return heard.at(-1) === item('Timers') || undefined;
          },
          { timeoutMs: 10000, intervalMs: 50, what: `round ${round}: Orca to read Timers after Alt+Tab`, describe: () => JSON.stringify(heard) },
        );
        const context = ['Tavik frame.', ...INTO_TREE];
        assert.deepEqual(heard.filter((u) => !context.includes(u)), [item('Timers')], `round ${round}: after Alt+Tab`);
        heardUpTo = from + heard.length;
        await key(display.env, 'alt+Tab');
        await away(`round ${round}: Alt+Tab to the other window`);
      }
    } finally {
      await killGroup(other);
    }
  });
});
