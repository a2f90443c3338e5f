// What the companion extension costs gnome-shell at rest: CPU and wake-ups of
// the gnome-shell process over an idle window, in four situations, each in a
// fresh headless GNOME Shell, and writes the table of medians.
//
//   node bench/lib/gnome_shell.mjs --build build/release --runs 3 --out bench/gnome-shell.md
//     [--idle 20] [--settle 5]
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { createHash } from 'node:crypto';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { idleCpu, tree } from './proc.mjs';
import { EXTENSION_UUID, startGnomeShell } from '../../tests/e2e/lib/wayland.mjs';
import { startApp } from '../../tests/e2e/lib/circle.mjs';
import { killGroup, run, sleep, spawnGroup, waitFor } from '../../tests/e2e/lib/util.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const say = (...a) => console.log('[bench]', ...a);
function die(message) {
  console.error(`[bench] error: ${message}`);
  process.exit(1);
}

const argv = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = argv.lastIndexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
const RUNS = Number(opt('runs', 3));
const IDLE = Number(opt('idle', 20));
const SETTLE = Number(opt('settle', 5));
const BUILD = resolve(opt('build', join(repo, 'build/release')));
const OUT = resolve(opt('out', join(repo, 'bench/gnome-shell.md')));
if (!Number.isInteger(RUNS) || RUNS < 1) die(`--runs must be a positive whole number (got ${opt('runs')})`);
if (!(IDLE > 0)) die(`--idle must be a positive number of seconds (got ${opt('idle')})`);
if (!(SETTLE >= 0)) die(`--settle must be a number of seconds (got ${opt('settle')})`);

// The executable and the extension, copied once: the build folder may be
// rebuilt while the runs go on, and every run must measure the same build.
function snapshot() {
  const extension = join('extension', '43', EXTENSION_UUID);
  for (const file of ['tavik', join(extension, 'metadata.json'), join(extension, 'extension.js')]) {
    if (!existsSync(join(BUILD, file))) die(`${join(BUILD, file)} is missing: build the release preset first`);
  }
  const dir = mkdtempSync(join(tmpdir(), 'tavik-bench-gs-'));
  copyFileSync(join(BUILD, 'tavik'), join(dir, 'tavik'));
  chmodSync(join(dir, 'tavik'), 0o755);
  cpSync(join(BUILD, extension), join(dir, extension), { recursive: true });
  const when = (file) => statSync(join(BUILD, file)).mtime.toISOString().replace('T', ' ').slice(0, 16) + ' UTC';
  const sum = (file) => createHash('sha256').update(readFileSync(join(dir, file))).digest('hex').slice(0, 12);
  return {
    dir,
    about: `tavik of ${when('tavik')} (sha256 ${sum('tavik')}…), extension.js of ${when(join(extension, 'extension.js'))} (sha256 ${sum(join(extension, 'extension.js'))}…)`,
  };
}

const SITUATIONS = [
  { key: 'a', label: '(a) without the extension', extension: false, enabled: false, app: false },
  { key: 'b', label: '(b) extension on, nobody watching', extension: true, enabled: true, app: false },
  { key: 'c', label: '(c) extension on, the app watching', extension: true, enabled: true, app: true },
  // The shell composites the app's windows whatever the extension does: (c)
  // less (d) is the extension's own cost while the app watches.
  { key: 'd', label: '(d) extension off, the app running', extension: true, enabled: false, app: true },
];

const programName = (pid) => {
  try {
    const program = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    return program.slice(program.lastIndexOf('/') + 1);
  } catch {
    return null;
  }
};

// The gnome-shell process itself: the spawned one, or what unshare runs it as.
function shellPid(session) {
  const found = tree(session.shell.child.pid).filter((pid) => programName(pid) === 'gnome-shell');
  if (found.length !== 1) throw new Error(`expected one gnome-shell process under pid ${session.shell.child.pid}, found ${found.length}`);
  return found[0];
}

// GNOME Shell's own word on the extension: 1 is enabled, no state is not installed.
async function extensionState(env) {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.gnome.Shell', '--object-path', '/org/gnome/Shell',
    '--method', 'org.gnome.Shell.Extensions.GetExtensionInfo', EXTENSION_UUID], { env });
  const match = /'state': <([\d.]+)>/.exec(stdout);
  return match ? Number(match[1]) : null;
}

// Counts the Watch calls on the session bus. A monitor costs the bus daemon,
// not the shell, and proves (b) had no watcher and (c) had one.
function watchCalls(env) {
  const monitor = spawnGroup('dbus-monitor', ['--session', "type='method_call',interface='dev.orvane.tavik.Chord',member='Watch'"], { env });
  return {
    count: () => (monitor.stdout.match(/^method call .* member=Watch$/gm) ?? []).length,
    async ready() {
      await waitFor(() => (monitor.exit ? Promise.reject(new Error(`dbus-monitor exited: ${monitor.stderr.trim()}`)) : /member=NameAcquired/.test(monitor.stdout)),
        { timeoutMs: 10000, what: 'dbus-monitor to listen' });
    },
    stop: () => killGroup(monitor),
  };
}

async function measureOnce(situation, { idle, settle }) {
  const session = await startGnomeShell({ extension: situation.extension, enabled: situation.enabled });
  const cleanups = [];
  let monitor;
  try {
    const pid = shellPid(session);
    const state = await extensionState(session.env);
    const expected = !situation.extension ? state === null : situation.enabled ? state === 1 : state === 2 || state === 6;
    if (!expected) {
      throw new Error(`${situation.label}: GNOME Shell reports the extension's state as ${state ?? 'absent'}`);
    }
    monitor = watchCalls(session.env);
    await monitor.ready();
    let app = null;
    if (situation.app) {
      ({ app } = await startApp({ display: session, cleanups }));
      if (situation.enabled) await waitFor(() => monitor.count() > 0, { timeoutMs: 30000, what: 'the app to call Watch', describe: async () => app.describe() });
    }
    await sleep(settle * 1000);
    const [shell, own] = await Promise.all([idleCpu(pid, idle), app ? idleCpu(app.pid, idle) : null]);
    if (session.shell.exit || programName(pid) !== 'gnome-shell') throw new Error(`gnome-shell ended during the window: ${session.shell.stderr.slice(-2000)}`);
    if (app && !app.running()) throw new Error(`the app ended during the window: ${app.describe()}`);
    if (!(situation.app && situation.enabled) && monitor.count() > 0) throw new Error(`${situation.label}: something called Watch`);
    return {
      cpu: shell.byName['gnome-shell'],
      wakeups: shell.wakeupsByName['gnome-shell'],
      xwayland: shell.wakeupsByName.Xwayland ?? 0,
      appCpu: own?.total,
      appWakeups: own?.wakeups,
    };
  } finally {
    while (cleanups.length) await cleanups.pop()();
    await monitor?.stop();
    await session.stop();
  }
}

function median(values) {
  const s = [...values].sort((x, y) => x - y);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
const stat = (values) => (values.length && values.every((v) => v !== undefined) ? { med: median(values), min: Math.min(...values), max: Math.max(...values) } : null);
const cell = (s, digits) => (s ? `${s.med.toFixed(digits)} (${s.min.toFixed(digits)}–${s.max.toFixed(digits)})` : '—');
const version = (command, args) => {
  try {
    return execFileSync(command, args, { encoding: 'utf8' }).trim();
  } catch {
    return `${command}: unknown`;
  }
};
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

function report(results, env) {
  const base = stat(results.a.map((r) => r.wakeups));
  const rows = SITUATIONS.map((s) => {
    const of = (key) => stat(results[s.key].map((r) => r[key]));
    const wakeups = of('wakeups');
    const extra = s.key === 'a' ? '—' : (wakeups.med - base.med).toFixed(1);
    return `| ${s.label} | ${cell(of('cpu'), 2)} | ${cell(wakeups, 1)} | ${extra} | ${cell(of('xwayland'), 1)} | ${cell(s.app ? of('appCpu') : stat([]), 2)} | ${cell(s.app ? of('appWakeups') : stat([]), 1)} |`;
  });
  return [
    '# What the GNOME Shell extension costs gnome-shell at rest',
    '',
    `Written by \`bench/gnome-shell\` on ${env.date}. ${RUNS} runs per situation, taken in turn (a, b, c, d, a, b, c, d, …) after a warm-up, each in a GNOME Shell of its own; each cell is the median (range).`,
    `Machine: ${env.cpu}, ${env.nproc} cores (nproc), Linux ${env.kernel}; ${env.shell} run headless on Wayland (one 1920x1080 virtual monitor, XWayland, no GPU), as the end-to-end suites run it (\`startGnomeShell\`: a home and settings of its own, private session and system buses, input through its RemoteDesktop API). Load average (1, 5, 15 min) at the start: ${env.loadStart}; at the end: ${env.load}.`,
    `Each run waits ${SETTLE} s after the shell is up (in (c), after the app's Watch call), then reads every thread of the gnome-shell process for ${IDLE} s: CPU is their run time (/proc/<pid>/task/*/schedstat) as a share of one core, wake-ups how many times one of them was put on a core, per second. Xwayland, the shell's child, is counted apart. The app's figures are its whole process tree (host and WebKit processes) over the same window.`,
    `Build: ${relative(repo, BUILD) || BUILD}, copied once before the runs: ${env.build}.`,
    'Checked in each run: GNOME Shell reports the extension absent in (a), enabled in (b) and (c), off in (d); a dbus-monitor on the session bus sees no Watch call in (a), (b) or (d) and the app\'s before the window in (c). A reading of the modifiers every 40 ms would be 25 wake-ups/s of the shell\'s main thread. The shell also composites the app\'s windows in (c) and (d): (c) less (d) is what the extension costs while the app watches.',
    '',
    '| Situation | gnome-shell CPU, % of one core | gnome-shell wake-ups/s | Wake-ups/s over (a), medians | Xwayland wake-ups/s | App CPU, % of one core | App wake-ups/s |',
    '|---|---|---|---|---|---|---|',
    ...rows,
  ].join('\n');
}

async function main() {
  const build = snapshot();
  // The e2e helpers take the extension and the executable from there.
  process.env.TAVIK_E2E_BUILD = build.dir;
  try {
    await measureAll(build);
  } finally {
    rmSync(build.dir, { recursive: true, force: true });
  }
}

async function measureAll(build) {
  say(`measuring ${build.about}`);
  const loadStart = loadavg();
  // Page cache and the first start of each program, out of the figures.
  say('warm-up: GNOME Shell with the extension and the app');
  await measureOnce(SITUATIONS[2], { idle: 1, settle: 0 });
  const results = Object.fromEntries(SITUATIONS.map((s) => [s.key, []]));
  for (let runNo = 1; runNo <= RUNS; runNo++) {
    for (const s of SITUATIONS) {
      say(`run ${runNo}/${RUNS}: ${s.label}: settle ${SETTLE} s, idle ${IDLE} s`);
      const r = await measureOnce(s, { idle: IDLE, settle: SETTLE });
      results[s.key].push(r);
      const app = s.app ? `; app ${r.appCpu.toFixed(2)} % CPU, ${r.appWakeups.toFixed(1)} wake-ups/s` : '';
      say(`  gnome-shell ${r.cpu.toFixed(2)} % CPU, ${r.wakeups.toFixed(1)} wake-ups/s; Xwayland ${r.xwayland.toFixed(1)} wake-ups/s${app}`);
    }
  }
  const text = report(results, {
    date: new Date().toISOString().replace('T', ' ').slice(0, 16) + ' UTC',
    cpu: cpus()[0]?.model?.trim() ?? 'unknown CPU',
    nproc: version('nproc', []),
    kernel: version('uname', ['-r']),
    shell: version('gnome-shell', ['--version']),
    loadStart,
    load: loadavg(),
    build: build.about,
  });
  writeFileSync(OUT, text + '\n');
  console.log(`\n${text}\n`);
  say(`written to ${relative(process.cwd(), OUT) || OUT}`);
}

main().catch((error) => die(error.stack ?? error.message));
