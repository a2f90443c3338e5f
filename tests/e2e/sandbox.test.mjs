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
import { binaryPath, createProfile, identifier, launch } from './lib/app.mjs';
import { waitForMainWindow, waitForPaintedPage } from './lib/checks.mjs';
import { waitForCircleWindow } from './lib/circle.mjs';
import { descendantsOf, freePort, run, spawnGroup, killGroup, waitFor } from './lib/util.mjs';

const mountNamespace = (pid) => fs.readlinkSync(`/proc/${pid}/ns/mnt`);
const webProcesses = (pid) => descendantsOf(pid).filter((p) => p.comm.startsWith('WebKitWebProces'));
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
  // Passes the trial and the bus proxy, fails every web process: what no
  // check before WebKit starts can foresee.
  failsWebProcesses: (dir) => {
    fs.copyFileSync(BWRAP, path.join(dir, 'bwrap.real'));
    fs.chmodSync(path.join(dir, 'bwrap.real'), 0o755);
    return script(dir, 'bwrap', `#!/bin/sh
web=
for a in "$@"; do case "$a" in *WebKitWebProcess*) web=1 ;; esac; done
if [ "$1" = --args ] && tr '\\0' '\\n' < "/proc/self/fd/$2" | grep -q WebKitWebProcess; then web=1; fi
if [ -n "$web" ]; then echo "bwrap: stand-in refuses web processes" >&2; exit 1; fi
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
  // stand-in must not leak into the next case. `asUser`: started as that uid
  // and gid (setpriv execs, so the pid stays the app's).
  async function startAndPaint({ env = {}, bindFiles = [], windowMs = 30000, asUser, cwd } = {}) {
    const startedAt = Date.now();
    app = asUser === undefined
      ? launch({ display, profile, env, bindFiles, cwd })
      : launch({
        display, profile, env, cwd, binary: 'setpriv',
        args: [`--reuid=${asUser}`, `--regid=${asUser}`, '--clear-groups', '--', binaryPath('tavik')],
      });
    const main = await waitForMainWindow(display.env, { pid: app.pid, timeoutMs: windowMs }).catch((error) => {
      throw new Error(`${error.message}; ${app.describe()}`);
    });
    const windowAfterMs = Date.now() - startedAt;
    await waitForPaintedPage(display.env, main);
    // Both windows' pages, the main one and the circle, share one web process.
    await waitForCircleWindow(display.env, { pid: app.pid });
    const web = webProcesses(app.pid);
    assert.equal(web.length, 1, `not one web process below the app: ${JSON.stringify(descendantsOf(app.pid))}`);
    return { web, windowAfterMs };
  }

  function assertSandboxed(web, on) {
    const own = mountNamespace(app.pid);
    for (const { pid } of web) {
      if (on) assert.notEqual(mountNamespace(pid), own, `web process ${pid} shares the app's mount namespace`);
      else assert.equal(mountNamespace(pid), own, `web process ${pid} is in another mount namespace`);
    }
    assert.equal(descendantsOf(app.pid).some((p) => p.comm === 'bwrap'), on, JSON.stringify(descendantsOf(app.pid)));
  }

  // Each start environment: what it does to the environment (given the
  // case's folders: `gone`, a removed folder; `file`, a regular file; `other`,
  // a folder of another user's), whether the sandbox stays on, and the one
  // line expected when it does not. `asUser` runs the app as that user, with
  // the profile its own; `locale` generates nothing: scripts/setup does.
  const NOBODY = 65534;
  const cases = [
    { name: 'as the test display gives it', on: true },
    {
      name: 'a session bus address whose socket is gone (a multiplexer kept from an earlier login)',
      env: ({ gone }) => ({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${gone}/bus` }),
      on: true,
    },
    {
      name: 'an accessibility bus variable whose socket is gone',
      env: ({ gone }) => ({ AT_SPI_BUS_ADDRESS: `unix:path=${gone}/at-spi/bus_0,guid=0123456789abcdef0123456789abcdef` }),
      on: true,
    },
    {
      name: 'a runtime folder that was removed',
      env: ({ gone }) => ({ XDG_RUNTIME_DIR: gone }),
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
    {
      // The restart is the last resort: the same end twice, and the sandbox goes.
      name: 'bwrap that fails every web process after a good trial',
      bwrap: 'failsWebProcesses',
      on: false,
      lines: [
        /^tavik: the web engine stopped \(readPIDFromPeer: .*\); starting again$/,
        /^tavik: the web engine stopped \(readPIDFromPeer: .*\); starting again without the process sandbox$/,
      ],
      // bwrap's own words, and the root line of each sandboxed run.
      others: /^bwrap: stand-in refuses web processes$|^tavik: running as root: /,
    },
    { name: 'no xdg-dbus-proxy', proxy: 'missing', on: false, line: `${OFF}(xdg-dbus-proxy is not installed)` },
    ...['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR'].map((name) => ({
      name: `a regular file as ${name}`,
      env: ({ file }) => ({ [name]: file }),
      on: false,
      line: ({ file }) => `${OFF}(${name} ${file} is not a folder)`,
      // Mesa says so itself about its shader cache.
      others: name === 'XDG_CACHE_HOME' ? /^Cannot use .* for shader cache \(not a directory\)---disabling\.$/ : undefined,
    })),
    { name: 'a regular file as XDG_STATE_HOME (not bound)', env: ({ file }) => ({ XDG_STATE_HOME: file }), on: true },
    // WebKit leaves a missing one out of the sandbox.
    ...['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME'].map((name) => ({
      name: `${name} missing and impossible to make`,
      env: () => ({ [name]: '/proc/tavik-no-such-folder' }),
      on: true,
      others: name === 'XDG_CACHE_HOME' ? /^Failed to create \/proc\/tavik-no-such-folder for shader cache \(No such file or directory\)---disabling\.$/ : undefined,
    })),
    {
      name: 'a runtime folder that cannot be made',
      env: () => ({ XDG_RUNTIME_DIR: '/proc/tavik-no-such-folder' }),
      on: false,
      line: `${OFF}(XDG_RUNTIME_DIR /proc/tavik-no-such-folder is missing and cannot be made)`,
    },
    {
      name: 'every base directory relative',
      env: () => ({ XDG_CONFIG_HOME: 'relconfig', XDG_DATA_HOME: 'reldata', XDG_CACHE_HOME: 'relcache', XDG_STATE_HOME: 'relstate', XDG_RUNTIME_DIR: 'relrun' }),
      on: true,
      // Ignored, as the base-directory rules say: the defaults below $HOME,
      // nothing below the folder it was started from.
      check: async (p) => {
        const placement = path.join(p.home, '.config', identifier, 'circle.json');
        await waitFor(() => fs.existsSync(placement), { what: `${placement} to be written`, describe: () => JSON.stringify(fs.readdirSync(p.home)) });
        assert.deepEqual(fs.readdirSync(p.home).filter((name) => name.startsWith('rel')), []);
      },
    },
    {
      name: 'a runtime folder of another user, run as a normal user',
      asUser: NOBODY,
      env: ({ other }) => ({ XDG_RUNTIME_DIR: other }),
      on: false,
      line: ({ other }) => `${OFF}(XDG_RUNTIME_DIR ${other} belongs to another user)`,
    },
    {
      name: 'a runtime folder of its own it may not write in, run as a normal user',
      asUser: NOBODY,
      prepare: (p) => fs.chmodSync(p.runtime, 0o500),
      on: false,
      line: ({ runtime }) => `${OFF}(XDG_RUNTIME_DIR ${runtime} is not writable)`,
    },
    {
      name: 'a configuration and a data folder it may not write in, run as a normal user',
      asUser: NOBODY,
      prepare: (p) => { fs.chmodSync(p.config, 0o500); fs.chmodSync(p.data, 0o500); },
      on: true,
    },
    ...['tr_TR.UTF-8', 'de_DE.UTF-8'].map((locale) => ({ name: `LC_ALL=${locale}`, env: () => ({ LC_ALL: locale }), on: true })),
  ];

  // The profile handed to another user: its folders are theirs.
  function handOver(p, uid) {
    fs.chmodSync(p.root, 0o755);
    for (const dir of [p.home, p.config, p.data, p.cache, p.runtime]) fs.chownSync(dir, uid, uid);
  }

  for (const c of cases) {
    test(`starts with its window: ${c.name}`, async () => {
      try {
        display = await startDisplay();
        profile = createProfile();
        scratch = fs.mkdtempSync('/tmp/tavik-gone-');
        const gone = path.join(scratch, 'run');
        const file = path.join(scratch, 'a-file');
        fs.writeFileSync(file, 'not a folder\n');
        // A runtime folder as a login manager makes it, for root.
        const other = path.join(scratch, 'root-run');
        fs.mkdirSync(other, { mode: 0o700 });
        const where = { gone, file, other, runtime: profile.runtime };
        if (c.asUser !== undefined) {
          fs.chmodSync(scratch, 0o755);
          handOver(profile, c.asUser);
        }
        c.prepare?.(profile);
        const env = c.env ? c.env(where) : {};
        if (c.asUser !== undefined) {
          // A session bus of that user's: the display's is root's and lets no one else in.
          const bus = spawnGroup('setpriv', [`--reuid=${c.asUser}`, `--regid=${c.asUser}`, '--clear-groups', '--',
            'dbus-daemon', '--session', '--nofork', '--nopidfile', '--print-address=1'], { env: { ...display.env, ...profile.env } });
          extras.push(bus);
          env.DBUS_SESSION_BUS_ADDRESS = await waitFor(() => (bus.exit ? Promise.reject(new Error(`dbus-daemon exited: ${bus.stderr.trim()}`)) : bus.stdout.split('\n')[0].trim() || undefined), {
            what: "the normal user's session bus",
          });
        }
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
        const { web, windowAfterMs } = await startAndPaint({ env, bindFiles, windowMs: 20000, asUser: c.asUser });
        assertSandboxed(web, c.on);
        // A dead accessibility bus also draws GTK's and the web processes'
        // own warnings about it; of ours there is one line at most.
        const written = lines(app.stderr).filter((l) => (c.registeredBusIn ? l.startsWith('tavik:') : !c.others?.test(l)));
        const asRoot = process.getuid() === 0 && c.asUser === undefined;
        if (c.lines) {
          assert.equal(written.length, c.lines.length, app.describe());
          c.lines.forEach((line, i) => assert.match(written[i], line));
        } else if (c.line === undefined) assert.deepEqual(written, asRoot ? [ROOT] : [], app.describe());
        else {
          assert.equal(written.length, 1, app.describe());
          if (c.line instanceof RegExp) assert.match(written[0], c.line);
          else assert.equal(written[0], typeof c.line === 'function' ? c.line(where) : c.line);
        }
        assert.equal(app.exit, null, app.describe());
        await c.check?.(profile);
        // Recorded for the report; the bound itself is the wait above.
        console.log(`# ${c.name}: main window after ${windowAfterMs} ms`);
      } finally {
        await cleanup();
      }
    });
  }

  // Mappings of `pid` that are executable and anonymous or writable too:
  // where a JIT puts the code it writes.
  function writtenCode(pid) {
    return fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').filter((line) => {
      const [, perms, , , , name] = line.trim().split(/\s+/);
      return perms?.[2] === 'x' && (perms[1] === 'w' || !name);
    });
  }

  // The pages' scripts run in JavaScriptCore's interpreter. A trial with the
  // JIT switched back on shows the probe would see its pool.
  test('the web process maps no memory for written code; with JSC_useJIT=1 it does', async () => {
    for (const { env, jit } of [{ env: {}, jit: false }, { env: { JSC_useJIT: '1' }, jit: true }]) {
      try {
        display = await startDisplay();
        profile = createProfile();
        const { web } = await startAndPaint({ env });
        const code = writtenCode(web[0].pid);
        if (jit) assert.notDeepEqual(code, [], `JSC_useJIT=1: no JIT pool in web process ${web[0].pid}`);
        else assert.deepEqual(code, [], `web process ${web[0].pid} maps memory for written code`);
      } finally {
        await cleanup();
      }
    }
  });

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
