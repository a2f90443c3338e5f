// Launching what is measured: Tavik (shipped and test builds), the bare
// WebKitGTK baseline and Chromium in app mode. Each launch goes through
// stamp-exec, so every target is timed from the same point: just before exec.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, existsSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, extname, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tree } from './proc.mjs';
import { Driver } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const STAMP_EXEC = join(here, 'stamp-exec');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const wallNow = () => performance.timeOrigin + performance.now();

async function until(what, timeoutMs, probe, everyMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== null && value !== false) return value;
    if (Date.now() > end)
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${typeof what === 'function' ? what() : what}`);
    await sleep(everyMs);
  }
}

function readStamp(file) {
  const text = existsSync(file) ? readFileSync(file, 'utf8').trim() : '';
  if (!text) return null;
  return Number(text) * 1000;
}

// A home of its own per target: configuration, data, cache and runtime
// folders, kept across the runs of one bench invocation like a user's.
export function makeHome(root, name) {
  const home = join(root, name);
  const dirs = {
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return { home, env: dirs, stamp: join(home, 'stamp') };
}

function childEnv(home, extra = {}) {
  return { ...process.env, ...home.env, BENCH_STAMP: home.stamp, ...extra };
}

// Ends the process and whatever it left behind.
export async function stopTree(root) {
  const members = tree(root);
  try {
    process.kill(root, 'SIGTERM');
  } catch {}
  for (let i = 0; i < 50 && existsSync(`/proc/${root}`) && !isZombie(root); i++) await sleep(100);
  for (const pid of members) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
}

function isZombie(pid) {
  try {
    return / Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8').slice(-200).replace(/^.*\)/, ''));
  } catch {
    return true;
  }
}

// Start-up trace lines ("trace <phase> <CLOCK_MONOTONIC ns>") to wall-clock
// milliseconds, the clock of the start stamp; Node's hrtime is CLOCK_MONOTONIC.
export function traceReader() {
  const phases = {};
  let rest = '';
  const feed = (chunk) => {
    const hr = process.hrtime.bigint();
    const wall = wallNow();
    rest += chunk;
    const lines = rest.split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const [tag, phase, ns] = line.trim().split(' ');
      if (tag !== 'trace' || !/^\d+$/.test(ns ?? '')) continue;
      phases[phase] ??= wall - Number(hr - BigInt(ns)) / 1e6;
    }
  };
  return { phases, feed };
}

// Since the start stamp, in ms.
const sinceStart = (phases, started) =>
  Object.fromEntries(Object.entries(phases).map(([p, at]) => [p, at - started]));

function spawnStamped(home, command, args, extraEnv, { trace = false } = {}) {
  rmSync(home.stamp, { force: true });
  const child = spawn(STAMP_EXEC, [command, ...args], {
    env: { ...childEnv(home, extraEnv), ...(trace ? { OV_SHELL_TRACE_FD: '3' } : {}) },
    stdio: trace ? ['ignore', 'pipe', 'pipe', 'pipe'] : ['ignore', 'pipe', 'pipe'],
  });
  if (trace) {
    child.trace = traceReader();
    child.stdio[3].on('data', (d) => child.trace.feed(d.toString()));
  }
  child.stderrText = '';
  child.stderr.on('data', (d) => (child.stderrText = (child.stderrText + d).slice(-4000)));
  child.on('error', () => {});
  return child;
}

// A launch that fails must not leave its program running (its open pipes
// would also keep this process alive).
async function orStop(pid, body) {
  try {
    return await body();
  } catch (e) {
    await stopTree(pid);
    throw e;
  }
}

// --- the bare WebKitGTK program -------------------------------------------

export async function launchBaseline(home, binary, dist, { windows = 1, related = false, hw = 'default' } = {}) {
  const args = ['--dist', dist, '--data', join(home.home, 'webkit'), '--windows', String(windows), '--hw', hw, '--trace'];
  if (related) args.push('--related');
  const child = spawnStamped(home, binary, args);
  const paints = {};
  const trace = traceReader();
  let out = '';
  child.stdout.on('data', (d) => {
    trace.feed(d.toString());
    out += d;
    for (const line of out.split('\n').slice(0, -1)) {
      const [tag, label, origin, fcp] = line.trim().split(' ');
      if (tag === 'paint') paints[label] = Number(origin) + Number(fcp);
    }
    out = out.slice(out.lastIndexOf('\n') + 1);
  });
  return orStop(child.pid, async () => {
    const started = await until('the start stamp', 5000, () => readStamp(home.stamp), 5);
    const labels = windows === 2 ? ['main', 'circle'] : ['main'];
    await until(() => `first paint of the baseline (${child.stderrText.trim()})`, 30000, () => {
      if (/web process of \w+ ended/.test(child.stderrText) || child.exitCode !== null)
        throw new Error(`baseline_webkit failed: ${child.stderrText.trim() || `exit ${child.exitCode}`}`);
      return labels.every((l) => paints[l] !== undefined);
    });
    return {
      pid: child.pid,
      started,
      paint: Object.fromEntries(labels.map((l) => [l, paints[l] - started])),
      trace: () => sinceStart(trace.phases, started),
      stop: () => stopTree(child.pid),
    };
  });
}

// --- the shipped executable: no page access, measured from outside ----------

export async function launchTavik(home, binary, extraEnv = {}) {
  const child = spawnStamped(home, binary, [], extraEnv, { trace: true });
  return orStop(child.pid, () => waitTavik(child, home));
}

async function waitTavik(child, home) {
  const started = await until('the start stamp', 5000, () => readStamp(home.stamp), 5);
  // Loaded once both windows' web processes run; the paint itself is timed on the test build.
  await until(() => `Tavik's web processes (${child.stderrText.trim()})`, 30000, () => {
    if (child.exitCode !== null) throw new Error(`tavik exited with ${child.exitCode}: ${child.stderrText}`);
    return tree(child.pid).filter((p) => readComm(p).startsWith('WebKitWebProc')).length >= 1;
  });
  return { pid: child.pid, started, trace: () => sinceStart(child.trace.phases, started), stop: () => stopTree(child.pid) };
}

function readComm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// --- the test build, driven through WebKitWebDriver ------------------------

const PAINT_SCRIPT = `
  const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
  return {
    label: window.__OV_SHELL__ ? window.__OV_SHELL__.label : null,
    origin: performance.timeOrigin,
    fcp: e ? e.startTime : null,
  };`;

export async function launchTavikTest(home, binary, extraEnv = {}) {
  const driver = await Driver.start(childEnv(home, extraEnv));
  rmSync(home.stamp, { force: true });
  try {
    await driver.newSession(STAMP_EXEC, [binary]);
  } catch (e) {
    await driver.quit();
    throw e;
  }
  return orStop(driver.child.pid, () => attachTest(driver, home, binary));
}

async function attachTest(driver, home, binary) {
  const started = await until('the start stamp', 5000, () => readStamp(home.stamp), 5);
  const windows = {};
  await until('both windows with their first paint', 30000, async () => {
    for (const handle of await driver.handles()) {
      await driver.switchTo(handle);
      const p = await driver.run(PAINT_SCRIPT);
      if (p.label && p.fcp !== null) windows[p.label] = { handle, paint: p.origin + p.fcp - started };
    }
    return windows.main && windows.circle;
  }, 100);
  const pid = findChild(driver.child.pid, binary);
  return {
    pid,
    started,
    driver,
    windows,
    paint: { main: windows.main.paint, circle: windows.circle.paint },
    stop: async () => {
      await driver.quit();
      if (pid) await stopTree(pid);
      await stopTree(driver.child.pid);
    },
  };
}

function findChild(root, binary) {
  for (const pid of tree(root)) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === binary) return pid;
    } catch {}
  }
  return null;
}

// --- Chromium in app mode, on the same page over loopback ------------------

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

export function serveDist(dist) {
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      let path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      if (path === '/' || path === '') path = '/index.html';
      const file = join(dist, path);
      if (!file.startsWith(dist) || !existsSync(file) || !statSync(file).isFile()) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    });
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/index.html` }));
  });
}

export const CHROMIUM_FLAGS = [
  '--no-first-run',
  '--no-default-browser-check',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--password-store=basic',
  '--window-size=1100,700',
];

export async function launchChromium(home, playwright, url, extraFlags = []) {
  const profile = join(home.home, 'profile');
  mkdirSync(join(profile, 'Default'), { recursive: true });
  // The window manager's title bar, as for the other programs: Chromium's own
  // frame would draw the title inside the window, ink that is not the page's.
  const prefs = join(profile, 'Default/Preferences');
  if (!existsSync(prefs)) writeFileSync(prefs, JSON.stringify({ browser: { custom_chrome_frame: false } }));
  rmSync(join(profile, 'DevToolsActivePort'), { force: true });
  const flags = [
    ...CHROMIUM_FLAGS,
    ...extraFlags,
    `--user-data-dir=${profile}`,
    '--remote-debugging-port=0',
    `--app=${url}`,
  ];
  // Root cannot use Chromium's sandbox; --test-type keeps the bar that warns
  // about it out of the window, where it would be ink before the page's.
  if (process.getuid() === 0) flags.unshift('--no-sandbox', '--test-type');
  const child = spawnStamped(home, 'chromium', flags);
  return orStop(child.pid, () => attachChromium(child, home, playwright, url, profile));
}

async function attachChromium(child, home, playwright, url, profile) {
  const started = await until('the start stamp', 5000, () => readStamp(home.stamp), 5);
  const port = await until(() => `Chromium's debugging port (${child.stderrText.slice(-300)})`, 30000, () => {
    const f = join(profile, 'DevToolsActivePort');
    return existsSync(f) ? Number(readFileSync(f, 'utf8').split('\n')[0]) || null : null;
  });
  const browser = await playwright.chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  let fcp;
  try {
    fcp = await until('the first paint in Chromium', 30000, async () => {
      const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(url.replace(/index\.html$/, '')));
      if (!page) return null;
      const p = await page.evaluate(
        `(() => { const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint'); return e ? performance.timeOrigin + e.startTime : null; })()`,
      );
      return p;
    });
  } finally {
    // Disconnect only: the window stays, and the idle tree has no client attached.
    await browser.close().catch(() => {});
  }
  return { pid: child.pid, started, paint: { main: fcp - started }, stop: () => stopTree(child.pid) };
}

export function versionOf(command, args) {
  try {
    return execFileSync(command, args, { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  } catch {
    return 'unknown';
  }
}
