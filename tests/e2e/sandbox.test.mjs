// The web process sandbox of the shipped executable: on where it can start,
// read from the running web processes; where it cannot, the pages still show
// and standard error says so once. Nothing in the start environment may cost
// the user the window.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startDisplay } from './lib/display.mjs';
import { binaryPath, createProfile, launch } from './lib/app.mjs';
import { waitForMainWindow, waitForPaintedPage } from './lib/checks.mjs';
import { freePort, run, spawnGroup, killGroup, waitFor } from './lib/util.mjs';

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
const lines = (text) => text.split('\n').filter((line) => line.trim() !== '');
const OFF = 'tavik: web pages run without the process sandbox ';
// Started as root, the app says so (bwrap keeps root's capabilities inside the sandbox).
const ROOT = "tavik: running as root: the web processes keep root's capabilities inside their sandbox";

// WebKit runs bwrap and xdg-dbus-proxy by these fixed paths (not through
// PATH), so a stand-in is mounted over the real one in a private mount namespace.
const BWRAP = '/usr/bin/bwrap';
const PROXY = '/usr/bin/xdg-dbus-proxy';

function script(dir, name, text) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, text, { mode: 0o755 });
  return file;
}

// Stand-ins for bwrap. `failsRealLaunch` behaves as bwrap does in containers
// that cannot mount a new /proc: it fails whenever it is asked for one, on its
// command line or in the --args descriptor WebKit hands it, and runs the real
// bwrap otherwise.
const bwraps = {
  failsRealLaunch: (dir) => {
    fs.copyFileSync(BWRAP, path.join(dir, 'bwrap.real'));
    fs.chmodSync(path.join(dir, 'bwrap.real'), 0o755);
    return script(dir, 'bwrap', `#!/bin/sh
proc=
for a in "$@"; do [ "$a" = --proc ] && proc=1; done
if [ "$1" = --args ] && tr '\\0' '\\n' < "/proc/self/fd/$2" | grep -qx -- --proc; then proc=1; fi
if [ -n "$proc" ]; then echo "bwrap: Can't mount proc on /newroot/proc: Operation not permitted" >&2; exit 1; fi
exec "${dir}/bwrap.real" "$@"
`);
  },
  hangs: (dir) => script(dir, 'bwrap', '#!/bin/sh\nexec sleep 600\n'),
  missing: (dir) => {
    const file = path.join(dir, 'not-a-program');
    fs.writeFileSync(file, '', { mode: 0o644 });
    return file;
  },
};

describe('the web process sandbox', () => {
  let display;
  let profile;
  let app;
  let scratch;
  const extras = [];

  after(async () => {
    await cleanup();
  });

  async function cleanup() {
    await app?.stop();
    app = undefined;
    for (const extra of extras.splice(0)) await killGroup(extra);
    await display?.stop();
    display = undefined;
    profile?.cleanup();
    profile = undefined;
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
    scratch = undefined;
  }

  // A display of its own per start: a registered accessibility bus or a
  // stand-in must not leak into the next case.
  async function startAndPaint({ env = {}, bindFiles = [], windowMs = 30000 } = {}) {
    const startedAt = Date.now();
    app = launch({ display, profile, env, bindFiles });
    const main = await waitForMainWindow(display.env, { pid: app.pid, timeoutMs: windowMs }).catch((error) => {
      throw new Error(`${error.message}; ${app.describe()}`);
    });
    const windowAfterMs = Date.now() - startedAt;
    await waitForPaintedPage(display.env, main);
    // Both windows' pages: the main one and the circle.
    const web = await waitFor(() => {
      const found = webProcesses(app.pid);
      return found.length >= 2 ? found : undefined;
    }, { what: 'two web processes below the app', describe: () => JSON.stringify(descendants(app.pid)) });
    return { web, windowAfterMs };
  }

  function assertSandboxed(web, on) {
    const own = mountNamespace(app.pid);
    for (const { pid } of web) {
      if (on) assert.notEqual(mountNamespace(pid), own, `web process ${pid} shares the app's mount namespace`);
      else assert.equal(mountNamespace(pid), own, `web process ${pid} is in another mount namespace`);
    }
    assert.equal(descendants(app.pid).some((p) => p.comm === 'bwrap'), on, JSON.stringify(descendants(app.pid)));
  }

  // Each start environment: what it does to the environment, whether the
  // sandbox stays on, and the one line expected when it does not.
  const cases = [
    { name: 'as the test display gives it', on: true },
    {
      name: 'a session bus address whose socket is gone (a multiplexer kept from an earlier login)',
      env: (gone) => ({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${gone}/bus` }),
      on: true,
    },
    {
      name: 'an accessibility bus variable whose socket is gone',
      env: (gone) => ({ AT_SPI_BUS_ADDRESS: `unix:path=${gone}/at-spi/bus_0,guid=0123456789abcdef0123456789abcdef` }),
      on: true,
    },
    {
      name: 'a runtime folder that was removed',
      env: (gone) => ({ XDG_RUNTIME_DIR: gone }),
      on: true,
    },
    {
      name: 'the accessibility bus registered for the session lives in a removed runtime folder',
      registeredBusIn: 'removed',
      on: false,
      line: /^tavik: web pages run without the process sandbox \(the accessibility bus of this session does not answer at unix:path=\/tmp\/tavik-gone-\w+\/run\/at-spi\/bus_?\d*.*\)$/,
    },
    {
      name: 'bwrap that fails only the real launch (no new /proc)',
      bwrap: 'failsRealLaunch',
      on: false,
      line: `${OFF}(bwrap cannot start it here: bwrap: Can't mount proc on /newroot/proc: Operation not permitted)`,
    },
    { name: 'bwrap that hangs', bwrap: 'hangs', on: false, line: `${OFF}(bwrap cannot start it here: no answer within 3 s)` },
    { name: 'no bwrap', bwrap: 'missing', on: false, line: `${OFF}(bwrap is not installed)` },
    { name: 'no xdg-dbus-proxy', proxy: 'missing', on: false, line: `${OFF}(xdg-dbus-proxy is not installed)` },
  ];

  for (const c of cases) {
    test(`starts with its window: ${c.name}`, async () => {
      try {
        display = await startDisplay();
        profile = createProfile();
        scratch = fs.mkdtempSync('/tmp/tavik-gone-');
        const gone = path.join(scratch, 'run');
        const bindFiles = [];
        if (c.bwrap) bindFiles.push([bwraps[c.bwrap](scratch), BWRAP]);
        if (c.proxy) bindFiles.push([bwraps[c.proxy](scratch), PROXY]);
        if (c.registeredBusIn) {
          // An earlier login's accessibility bus: registered on the session
          // bus and the display, its folder removed since.
          fs.mkdirSync(gone, { mode: 0o700 });
          const launcher = spawnGroup('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately', '--a11y=1'], {
            env: { ...display.env, XDG_RUNTIME_DIR: gone },
          });
          extras.push(launcher);
          await waitFor(async () => {
            if (launcher.exit) throw new Error(`at-spi-bus-launcher exited: ${launcher.stderr.trim()}`);
            const { stdout } = await run('xprop', ['-root', 'AT_SPI_BUS'], { env: display.env, allowFailure: true });
            return stdout.includes(gone);
          }, { timeoutMs: 15000, what: 'the accessibility bus to be registered on the display' });
          fs.rmSync(gone, { recursive: true, force: true });
        }
        const { web, windowAfterMs } = await startAndPaint({ env: c.env ? c.env(gone) : {}, bindFiles, windowMs: 20000 });
        assertSandboxed(web, c.on);
        // A dead accessibility bus also draws GTK's and the web processes'
        // own warnings about it; of ours there is one line at most.
        const written = c.registeredBusIn ? lines(app.stderr).filter((l) => l.startsWith('tavik:')) : lines(app.stderr);
        if (c.line === undefined) assert.deepEqual(written, process.getuid() === 0 ? [ROOT] : [], app.describe());
        else {
          assert.equal(written.length, 1, app.describe());
          if (c.line instanceof RegExp) assert.match(written[0], c.line);
          else assert.equal(written[0], c.line);
        }
        assert.equal(app.exit, null, app.describe());
        // Recorded for the report; the bound itself is the wait above.
        console.log(`# ${c.name}: main window after ${windowAfterMs} ms`);
      } finally {
        await cleanup();
      }
    });
  }

  // WebKit opens a remote inspector on a TCP port when told to by its
  // environment. The test build keeps it (its driver needs it): there at
  // least the HTTP one listens, which shows the probe below would see it.
  test('the shipped app ignores the inspector variables; the test build keeps them', async () => {
    for (const { binary, listens } of [{ binary: 'tavik', listens: false }, { binary: 'tavik-test', listens: true }]) {
      try {
        display = await startDisplay();
        profile = createProfile();
        const ports = [await freePort(), await freePort()];
        app = launch({
          display, profile, binary: binaryPath(binary),
          env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${ports[0]}`, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${ports[1]}` },
        });
        const main = await waitForMainWindow(display.env, { pid: app.pid });
        await waitForPaintedPage(display.env, main);
        const answering = [];
        for (const port of ports) {
          const open = await new Promise((resolve) => {
            const socket = net.connect({ host: '127.0.0.1', port }, () => { socket.destroy(); resolve(true); });
            socket.on('error', () => resolve(false));
          });
          if (open) answering.push(port);
        }
        if (listens) assert.notDeepEqual(answering, [], `${binary}: ${app.describe()}`);
        else assert.deepEqual(answering, [], `${binary} listens for an inspector: ${app.describe()}`);
      } finally {
        await cleanup();
      }
    }
  });
});
