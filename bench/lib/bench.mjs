// Runs every measure N times after a warm-up, on the display bench/run set
// up, and writes the table of medians and ranges to results.md.
//
//   node bench/lib/bench.mjs --build build/bench --runs 5 --out bench/results.md
//     [--idle 30] [--settle 8] [--rounds 5] [--no-variants] [--targets a,b]
//     [--raw FILE] [--figures-only] [--pair FILE --pair-label TEXT]
// --figures-only measures and writes the raw figures, no report; --pair adds
// such a pass (bench/run's 2-core one) to the goals of this report.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir, cpus } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { idleCpu, memory } from './proc.mjs';
import { rest, typing } from './watcher.mjs';
import { startProbe } from './probe.mjs';
import { measureLatency, measureMotion } from './latency.mjs';
import {
  CHROMIUM_FLAGS,
  launchBaseline,
  launchChromium,
  launchTavik,
  launchTavikTest,
  makeHome,
  serveDist,
  sleep,
  versionOf,
} from './targets.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const say = (...a) => console.log('[bench]', ...a);
function die(message) {
  console.error(`[bench] error: ${message}`);
  process.exit(1);
}

// --- options ---------------------------------------------------------------

const argv = process.argv.slice(2);
// The last occurrence wins, so options given to bench/run override its own.
const opt = (name, fallback) => {
  const i = argv.lastIndexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
const RUNS = Number(opt('runs', 5));
const IDLE = Number(opt('idle', 30));
const SETTLE = Number(opt('settle', 8));
const ROUNDS = Number(opt('rounds', 5));
const BUILD = resolve(opt('build', join(repo, 'build/bench')));
const OUT = resolve(opt('out', join(repo, 'bench/results.md')));
const RAW = resolve(opt('raw', join(BUILD, 'bench/raw.json')));
const FIGURES_ONLY = argv.includes('--figures-only');
const PAIR = opt('pair', '') ? resolve(opt('pair', '')) : null;
const PAIR_LABEL = opt('pair-label', 'the other pass');
const VARIANTS = !argv.includes('--no-variants');
const ONLY = opt('targets', '') ? opt('targets', '').split(',') : null;
if (!(RUNS >= 1)) die('--runs must be a positive number');

const bin = {
  tavik: join(BUILD, 'tavik'),
  tavikTest: join(BUILD, 'tavik-test'),
  baseline: join(BUILD, 'bench/baseline_webkit'),
  xinject: join(BUILD, 'bench/xinject'),
  serveBench: join(BUILD, 'bench/serve_bench'),
  paintProbe: join(BUILD, 'bench/paint_probe'),
};
const need = (name) => existsSync(bin[name]) || die(`${name} is missing: ${bin[name]}`);
const pathsEnv = join(BUILD, 'bench/paths.env');
if (!existsSync(pathsEnv)) die(`${pathsEnv} is missing: configure the bench preset first`);
const paths = Object.fromEntries(
  readFileSync(pathsEnv, 'utf8').trim().split('\n').map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
);
if (!existsSync(join(paths.dist, 'index.html'))) die(`no built page in ${paths.dist}`);
if (!existsSync(paths.manifest)) die(`no asset manifest at ${paths.manifest}`);

const playwright = createRequire(join(repo, 'ui/package.json'))('playwright-core');

// --- what is measured ------------------------------------------------------

// Every target that keeps running is measured the same way after start:
// memory once it settled, then idle CPU over IDLE seconds.
const BOTH = ['main', 'circle'];
const MAIN = ['main'];
const TARGETS = [
  { name: 'tavik-test', label: 'Tavik (test build)', windows: BOTH, paintOnly: true, launch: (h) => launchTavikTest(h, bin.tavikTest) },
  { name: 'tavik', label: 'Tavik', windows: BOTH, launch: (h) => launchTavik(h, bin.tavik) },
  { name: 'webkit-1', label: 'bare WebKit, 1 window', windows: MAIN, launch: (h) => launchBaseline(h, bin.baseline, paths.dist, { windows: 1 }) },
  { name: 'webkit-2', label: 'bare WebKit, 2 windows', windows: BOTH, launch: (h) => launchBaseline(h, bin.baseline, paths.dist, { windows: 2 }) },
  { name: 'chromium', label: 'Chromium app mode', windows: MAIN, launch: (h, ctx) => launchChromium(h, playwright, ctx.url) },
  // The floor: what the engine itself costs for one unaccelerated window, as Tavik's main window draws.
  { name: 'webkit-1-never', label: 'bare WebKit, 1 window, acceleration never (the floor)', windows: MAIN, launch: (h) => launchBaseline(h, bin.baseline, paths.dist, { windows: 1, hw: 'never' }) },
  // Trade-offs: start-up order, process sharing and the hardware-acceleration policy.
  { name: 'webkit-2-related', variant: true, windows: BOTH, label: 'bare WebKit, 2 windows, related views', launch: (h) => launchBaseline(h, bin.baseline, paths.dist, { windows: 2, related: true }) },
  { name: 'webkit-2-related-never', variant: true, windows: BOTH, label: 'bare WebKit, 2 windows, related, acceleration never', launch: (h) => launchBaseline(h, bin.baseline, paths.dist, { windows: 2, related: true, hw: 'never' }) },
  { name: 'tavik-test-no-compositing', variant: true, windows: BOTH, paintOnly: true, label: 'Tavik (test build), WEBKIT_DISABLE_COMPOSITING_MODE=1', launch: (h) => launchTavikTest(h, bin.tavikTest, { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }) },
  { name: 'tavik-no-compositing', variant: true, windows: BOTH, label: 'Tavik, WEBKIT_DISABLE_COMPOSITING_MODE=1', launch: (h) => launchTavik(h, bin.tavik, { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }) },
  // The web process sandbox (bwrap) is on by default; WebKit's own switch turns it off.
  { name: 'tavik-test-no-sandbox', variant: true, windows: BOTH, paintOnly: true, label: 'Tavik (test build), sandbox off', launch: (h) => launchTavikTest(h, bin.tavikTest, { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' }) },
  { name: 'tavik-jit', variant: true, windows: BOTH, label: 'Tavik, JIT on (JSC_useJIT=1)', launch: (h) => launchTavik(h, bin.tavik, { JSC_useJIT: '1' }) },
  { name: 'tavik-no-sandbox', variant: true, windows: BOTH, label: 'Tavik, sandbox off', launch: (h) => launchTavik(h, bin.tavik, { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' }) },
].filter((t) => (VARIANTS || !t.variant) && (!ONLY || ONLY.includes(t.name)));

need('baseline');
need('xinject');
if (TARGETS.some((t) => t.name.startsWith('tavik'))) need('tavik');
if (TARGETS.some((t) => t.name === 'tavik-test')) need('tavikTest');
need('serveBench');
need('paintProbe');

const results = Object.fromEntries(TARGETS.map((t) => [t.name, {}]));
const record = (target, key, value) => {
  if (value === undefined || value === null || Number.isNaN(value)) return;
  (results[target][key] ??= []).push(value);
};
const breakdown = Object.fromEntries(TARGETS.map((t) => [t.name, {}]));
const cpuBreakdown = Object.fromEntries(TARGETS.map((t) => [t.name, {}]));
const threadBreakdown = Object.fromEntries(TARGETS.map((t) => [t.name, {}]));
const wakeupBreakdown = Object.fromEntries(TARGETS.map((t) => [t.name, {}]));

// A trade-off that does not run is a finding, not a reason to lose the run.
const failures = {};
function variantFailed(target, error) {
  if (!target.variant) throw error;
  failures[target.name] = String(error.message ?? error).split('\n')[0];
  say(`${target.name} failed, left out: ${failures[target.name]}`);
}

// What is running now, so that a failure leaves nothing behind.
const live = new Set();

async function measureOnce(target, home, ctx, warmUp) {
  const probe = await startProbe(bin.paintProbe);
  let app;
  try {
    app = await target.launch(home, ctx);
  } catch (e) {
    probe.stop();
    throw e;
  }
  live.add(app);
  try {
    // The same probe for every program: the first frame with ink, seen from the X server.
    const ink = await probe.waitFor(target.windows, app.started).finally(() => probe.stop());
    if (warmUp) {
      await sleep(2000);
      return;
    }
    for (const [label, ms] of Object.entries(ink)) record(target.name, `ink.${label}`, ms);
    for (const [label, ms] of Object.entries(app.paint ?? {})) record(target.name, `paint.${label}`, ms);
    if (ink.main !== undefined && ink.circle !== undefined) record(target.name, 'ink.gap', ink.circle - ink.main);
    for (const [phase, ms] of Object.entries(app.trace?.() ?? {})) record(target.name, `phase.${phase}`, ms);
    if (target.paintOnly) {
      const l = await measureLatency(app, bin.xinject, ROUNDS);
      for (const v of l.chord) record(target.name, 'chord', v);
      for (const v of l.clickState) record(target.name, 'clickState', v);
      for (const v of l.clickHidden) record(target.name, 'clickHidden', v);
      const m = await measureMotion(app, ROUNDS);
      for (const v of m.fps) record(target.name, 'fps', v);
      for (const v of m.longest) record(target.name, 'longestFrame', v);
      for (const v of m.dropped) record(target.name, 'dropped', v);
      return;
    }
    // Settled: SETTLE s after start, and at least 3 s after the last first paint.
    const painted = Math.max(0, ...Object.values(app.paint ?? {}), ...Object.values(ink));
    const settleMs = Math.max(SETTLE * 1000, painted + 3000);
    const wait = app.started + settleMs - (performance.timeOrigin + performance.now());
    if (wait > 0) await sleep(wait);
    const m = memory(app.pid);
    record(target.name, 'pss', m.pss / 1024);
    record(target.name, 'rss', m.rss / 1024);
    record(target.name, 'processes', m.processes.length);
    const byName = {};
    for (const p of m.processes) byName[p.name] = (byName[p.name] ?? 0) + p.pss / 1024;
    for (const [name, v] of Object.entries(byName)) (breakdown[target.name][name] ??= []).push(v);
    // Wake-ups of the root process's own threads over the same quiet window.
    const [cpu, woke] = await Promise.all([idleCpu(app.pid, IDLE), rest(app.pid, IDLE)]);
    record(target.name, 'wakeups', woke.wakeups);
    if (target.name === 'tavik') {
      const typed = await typing(app.pid, bin.xinject, { rate: 10, seconds: 10 });
      record(target.name, 'typingReader', typed.reader?.cpu);
      record(target.name, 'typingReaderWakeups', typed.reader?.wakeups);
    }
    record(target.name, 'cpu', cpu.total);
    record(target.name, 'wakeupsTree', cpu.wakeups);
    for (const [name, v] of Object.entries(cpu.wakeupsByName)) (wakeupBreakdown[target.name][name] ??= []).push(v);
    for (const [name, v] of Object.entries(cpu.byName)) (cpuBreakdown[target.name][name] ??= []).push(v);
    for (const [name, v] of Object.entries(cpu.byThread)) (threadBreakdown[target.name][name] ??= []).push(v);
  } finally {
    live.delete(app);
    await app.stop();
    await sleep(500);
  }
}

// --- statistics and the report ---------------------------------------------

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
const stat = (values) => (values?.length ? { med: median(values), min: Math.min(...values), max: Math.max(...values), n: values.length } : null);
const get = (target, key) => stat(results[target]?.[key]);
function fmt(s, digits = 0) {
  if (!s) return 'n/a';
  const f = (v) => v.toFixed(digits);
  return `${f(s.med)} (${f(s.min)}–${f(s.max)})`;
}

function ratioRow(what, value, base, limit, digits = 0) {
  if (!value || !base) return `| ${what} | ${fmt(value, digits)} | ${fmt(base, digits)} | ≤ ${limit} | n/a | not measured |`;
  const ratio = value.med / base.med;
  return `| ${what} | ${fmt(value, digits)} | ${fmt(base, digits)} | ≤ ${limit} | ${ratio.toFixed(2)} | ${ratio <= limit ? 'met' : '**missed**'} |`;
}
function limitRow(what, value, limit, unit, digits = 1) {
  if (!value) return `| ${what} | n/a | — | ≤ ${limit} ${unit} | — | not measured |`;
  return `| ${what} | ${fmt(value, digits)} | — | ≤ ${limit} ${unit} | — | ${value.med <= limit ? 'met' : '**missed**'} |`;
}

function serving() {
  say('serving cost: serve_bench');
  const json = JSON.parse(
    execFileSync(bin.serveBench, ['--benchmark_format=json', '--benchmark_min_time=0.2'], {
      maxBuffer: 64 << 20,
      stdio: ['ignore', 'pipe', 'inherit'],
    }).toString(),
  );
  return json.benchmarks
    .filter((b) => !b.error_occurred)
    .map((b) => {
      const scale = { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[b.time_unit];
      return { name: b.name, us: b.real_time * scale, cpuUs: b.cpu_time * scale };
    });
}

// The watcher's loop without the app around it, RUNS times.
function watchLoop() {
  say('the summon watcher\'s loop alone: xinject watch');
  const read = [];
  const sleepOnly = [];
  for (let i = 0; i < Math.min(RUNS, 3); i++) {
    const [a, b] = execFileSync(bin.xinject, ['watch', '10']).toString().trim().split(' ').map(Number);
    read.push(a);
    sleepOnly.push(b);
  }
  return { read, sleep: sleepOnly };
}

function sizes() {
  const strippedSize = (file) => {
    const out = join(tmpdir(), `bench-strip-${process.pid}`);
    try {
      execFileSync('strip', ['-o', out, file]);
      return statSync(out).size;
    } catch {
      return null;
    } finally {
      rmSync(out, { force: true });
    }
  };
  const manifest = JSON.parse(readFileSync(paths.manifest, 'utf8'));
  const size = (file) => (existsSync(file) ? statSync(file).size : null);
  return {
    tavik: size(bin.tavik),
    tavikStripped: existsSync(bin.tavik) ? strippedSize(bin.tavik) : null,
    tavikTest: size(bin.tavikTest),
    manifest,
  };
}

const kb = (n) => (n / 1024).toFixed(1);

function report(serve, size, env, watcher) {
  const L = [];
  const T = (name) => TARGETS.find((t) => t.name === name);
  const has = (name) => !!T(name);
  L.push('# Benchmarks', '');
  L.push(`Written by \`bench/run\` on ${env.date}. ${env.runs} runs per measure after a warm-up; each cell is the median (range).`);
  L.push(`Machine: ${env.cpu}, ${env.cores} cores, Linux ${env.kernel}; WebKitGTK ${env.webkit}; ${env.chromium}.`);
  L.push(`Load average (1, 5, 15 min) at the start: ${env.loadStart}; at the end: ${env.load}. The machine is shared: other work ran during the measures.`);
  L.push(`Display: Xvfb 1920x1080x24 with openbox, no GPU (both engines render in software). Start = exec of the program (\`bench/lib/stamp-exec\`).`);
  L.push(`Memory is read ${env.settle} s after start (and at least 3 s after the last first paint); idle CPU is measured over the ${env.idle} s that follow, from each thread's exact run time (/proc/…/task/…/schedstat). Chromium flags: \`${CHROMIUM_FLAGS.join(' ')}\` plus a fresh profile with the system title bar, \`--remote-debugging-port\` (disconnected before measuring) and \`--no-sandbox --test-type\` when run as root.`);
  L.push('');

  L.push('## Goals', '');
  L.push('First paint is the X-server probe (`paint_probe`): the first frame of the window that shows ink, the same way for every program, from its exec. The floor is the bare WebKit program with one unaccelerated window, as Tavik\'s main window draws.', '');
  const pair = PAIR && existsSync(PAIR) ? JSON.parse(readFileSync(PAIR, 'utf8')) : null;
  const passes = [[`all ${env.cores} cores`, get]];
  if (pair) passes.push([PAIR_LABEL, (target, key) => stat(pair.results[target]?.[key])]);
  L.push('| Figure | Pass | Tavik | Baseline | Goal | Ratio | Verdict |', '|---|---|---|---|---|---|---|');
  for (const [pass, g] of passes) {
    const cell = (row) => row.replace(/^\| ([^|]*) \|/, `| $1 | ${pass} |`);
    L.push(cell(ratioRow('Main window first paint, ms (vs the floor)', g('tavik', 'ink.main'), g('webkit-1-never', 'ink.main'), 1.05)));
    L.push(cell(ratioRow('Main window first paint, ms (vs Chromium app mode)', g('tavik', 'ink.main'), g('chromium', 'ink.main'), 0.9)));
    L.push(cell(ratioRow('PSS of the whole tree with both windows, MiB (vs the floor\'s one window)', g('tavik', 'pss'), g('webkit-1-never', 'pss'), 1.0, 1)));
    L.push(cell(ratioRow('Idle CPU of the whole tree, % of one core (vs the floor)', g('tavik', 'cpu'), g('webkit-1-never', 'cpu'), 1.5, 2)));
    L.push(cell(limitRow('Circle first paint − main first paint, ms', g('tavik', 'ink.gap'), 100, 'ms', 0)));
  }
  const uiThread = serve.filter((b) => b.name.startsWith('ui-thread/'));
  const worst = uiThread.length ? uiThread.reduce((a, b) => (b.cpuUs > a.cpuUs ? b : a)) : null;
  L.push(worst
    ? `| UI-thread time per served request, µs of CPU (worst: ${worst.name.slice('ui-thread'.length)}) | ${worst.cpuUs.toFixed(1)} | — | ≤ 200 µs | — | ${worst.cpuUs <= 200 ? 'met' : '**missed**'} |`
    : '| UI-thread time per served request | n/a | — | ≤ 200 µs | — | not measured |');
  L.push(limitRow('Chord to "circle:state", median, ms', get('tavik-test', 'chord'), 5, 'ms', 1));
  L.push('');

  L.push('### Start-up phases, ms since exec (median)', '');
  L.push('Each program\'s own trace (`OV_SHELL_TRACE_FD` for Tavik, `--trace` for the bare program): the moment each phase ended, on the monotonic clock, against the start stamp. `view`: the window\'s web view exists and its load started; `committed`: the web process has the document; `loaded`: the load finished; first paint: the X probe.', '');
  for (const [pass, g, source] of passes.map(([p, g], i) => [p, g, i === 0 ? results : pair.results])) {
    const phases = new Set();
    for (const t of ['tavik', 'webkit-1-never'])
      for (const key of Object.keys(source[t] ?? {})) if (key.startsWith('phase.')) phases.add(key.slice('phase.'.length));
    if (!phases.size) continue;
    const order = [...phases].sort((a, b) => (g('tavik', `phase.${a}`)?.med ?? g('webkit-1-never', `phase.${a}`)?.med ?? 0) - (g('tavik', `phase.${b}`)?.med ?? g('webkit-1-never', `phase.${b}`)?.med ?? 0));
    L.push(`| Phase (${pass}) | Tavik | The floor |`, '|---|---|---|');
    for (const phase of order) L.push(`| ${phase} | ${fmt(g('tavik', `phase.${phase}`))} | ${fmt(g('webkit-1-never', `phase.${phase}`))} |`);
    L.push(`| first paint, main (X probe) | ${fmt(g('tavik', 'ink.main'))} | ${fmt(g('webkit-1-never', 'ink.main'))} |`);
    L.push(`| first paint, circle (X probe) | ${fmt(g('tavik', 'ink.circle'))} | — |`, '');
  }

  const scripts = serve.filter((b) => b.name.startsWith('streamed/')).map((b) => b.name.slice('streamed'.length));
  if (scripts.length) {
    L.push('### Serving the scripts, µs (CPU / wall)', '');
    L.push('The UI thread only resolves, types and opens the reader; GIO\'s workers decode as WebKit reads (8 KiB at a time). The whole decode on the UI thread, as before, is the last column.', '');
    L.push('| Script | UI thread | First 8 KiB | Whole body | Whole decode at once |', '|---|---|---|---|---|');
    const cell = (name) => {
      const b = serve.find((x) => x.name === name);
      return b ? `${b.cpuUs.toFixed(1)} / ${b.us.toFixed(1)}` : 'n/a';
    };
    for (const path of scripts)
      L.push(`| ${path} | ${cell(`ui-thread${path}`)} | ${cell(`first-byte${path}`)} | ${cell(`streamed${path}`)} | ${cell(`serve${path}`)} |`);
    L.push('');
  }

  L.push('## Side by side', '');
  const cols = TARGETS.filter((t) => !t.variant);
  L.push(`| Measure | ${cols.map((t) => t.label).join(' | ')} |`, `|---|${cols.map(() => '---').join('|')}|`);
  const row = (what, key, digits, targets = cols) =>
    L.push(`| ${what} | ${targets.map((t) => fmt(get(t.name, key), digits)).join(' | ')} |`);
  row('Start → main window first paint (X probe), ms', 'ink.main', 0);
  row('Start → circle window first paint (X probe), ms', 'ink.circle', 0);
  row('Start → main window first contentful paint (page\'s own report), ms', 'paint.main', 0);
  row('Start → circle window first contentful paint (page\'s own report), ms', 'paint.circle', 0);
  row('PSS, whole tree, MiB', 'pss', 1);
  row('RSS, whole tree, MiB', 'rss', 1);
  row('Idle CPU, % of one core', 'cpu', 2);
  row('Wake-ups per second of the root process\'s own threads at rest', 'wakeups', 1);
  row('Wake-ups per second at rest, whole tree', 'wakeupsTree', 0);
  row('Processes in the tree', 'processes', 0);
  L.push('');
  L.push('The X probe times every program the same way. The page\'s own first contentful paint (Performance API) is the second figure: read through WebKitWebDriver for Tavik\'s test build (the same program with automation on), from the baseline\'s own report, and over the DevTools protocol for Chromium; the shipped executable has no page access. Memory, CPU and wake-ups come from the shipped executable.', '');

  L.push('## Latency (Tavik test build)', '');
  L.push('| Measure | Median (range), ms | Samples |', '|---|---|---|');
  for (const [what, key] of [
    ['Chord (Alt + Super down, XTest) → "circle:state" with called true in the circle page', 'chord'],
    ['Click on the summoned circle → "circle:state" with open false in the circle page', 'clickState'],
    ['Click on the summoned circle → main page visibilitychange to hidden', 'clickHidden'],
  ]) {
    const s = get('tavik-test', key);
    L.push(`| ${what} | ${fmt(s, 1)} | ${s?.n ?? 0} |`);
  }
  L.push('');

  L.push('## Motion while a section opens (main page, requestAnimationFrame over 600 ms)', '');
  L.push('| Configuration | Start → main paint, ms | Start → circle paint, ms | Frames per second | Longest frame, ms | Frames over 25 ms per switch |', '|---|---|---|---|---|---|');
  for (const t of TARGETS.filter((x) => x.paintOnly)) {
    if (failures[t.name]) {
      L.push(`| ${t.label} | failed: ${failures[t.name]} | | | | |`);
      continue;
    }
    L.push(`| ${t.label} | ${fmt(get(t.name, 'ink.main'))} | ${fmt(get(t.name, 'ink.circle'))} | ${fmt(get(t.name, 'fps'), 1)} | ${fmt(get(t.name, 'longestFrame'), 1)} | ${fmt(get(t.name, 'dropped'))} |`);
  }
  L.push('');

  if (TARGETS.some((t) => t.variant)) {
    L.push('## Trade-offs', '');
    L.push('| Configuration | Main paint (X probe), ms | Circle paint (X probe), ms | PSS, MiB | RSS, MiB | Idle CPU, % | Wake-ups/s | Processes |', '|---|---|---|---|---|---|---|---|');
    for (const t of TARGETS.filter((x) => !x.paintOnly)) {
      if (failures[t.name]) {
        L.push(`| ${t.label} | failed: ${failures[t.name]} | | | | | | |`);
        continue;
      }
      L.push(`| ${t.label} | ${fmt(get(t.name, 'ink.main'))} | ${fmt(get(t.name, 'ink.circle'))} | ${fmt(get(t.name, 'pss'), 1)} | ${fmt(get(t.name, 'rss'), 1)} | ${fmt(get(t.name, 'cpu'), 2)} | ${fmt(get(t.name, 'wakeupsTree'))} | ${fmt(get(t.name, 'processes'))} |`);
    }
    L.push('');
  }

  L.push('## PSS by process (median, MiB)', '');
  const names = [...new Set(Object.values(breakdown).flatMap((b) => Object.keys(b)))].sort();
  const bcols = TARGETS.filter((t) => !t.paintOnly && Object.keys(breakdown[t.name]).length);
  L.push(`| Process | ${bcols.map((t) => t.label).join(' | ')} |`, `|---|${bcols.map(() => '---').join('|')}|`);
  for (const n of names) L.push(`| ${n} | ${bcols.map((t) => (breakdown[t.name][n] ? median(breakdown[t.name][n]).toFixed(1) : '')).join(' | ')} |`);
  L.push('');

  L.push('## Idle CPU by process (median, % of one core)', '');
  const cnames = [...new Set(Object.values(cpuBreakdown).flatMap((b) => Object.keys(b)))].sort();
  L.push(`| Process | ${bcols.map((t) => t.label).join(' | ')} |`, `|---|${bcols.map(() => '---').join('|')}|`);
  for (const n of cnames) L.push(`| ${n} | ${bcols.map((t) => (cpuBreakdown[t.name][n] ? median(cpuBreakdown[t.name][n]).toFixed(2) : '')).join(' | ')} |`);
  L.push('');

  L.push('## Wake-ups per second at rest by process (median)', '');
  L.push('How many times a thread of the process was put on a core (schedstat), per second, over the idle window.', '');
  const wnames = [...new Set(Object.values(wakeupBreakdown).flatMap((b) => Object.keys(b)))].sort();
  L.push(`| Process | ${bcols.map((t) => t.label).join(' | ')} |`, `|---|${bcols.map(() => '---').join('|')}|`);
  for (const n of wnames) L.push(`| ${n} | ${bcols.map((t) => (wakeupBreakdown[t.name][n] ? median(wakeupBreakdown[t.name][n]).toFixed(1) : '')).join(' | ')} |`);
  L.push('');

  L.push('### Threads of the host process (median, % of one core; over 0.01 only)', '');
  for (const t of bcols) {
    const rows = Object.entries(threadBreakdown[t.name])
      .map(([n, v]) => [n, median(v)])
      .filter(([, v]) => v > 0.01)
      .sort((a, b) => b[1] - a[1]);
    L.push(`- ${t.label}: ${rows.map(([n, v]) => `${n} ${v.toFixed(2)}`).join(', ') || 'none'}`);
  }
  L.push('');
  L.push('### The summon watcher while someone types (Tavik, 10 keys a second through XTest for 10 s)', '');
  L.push('| Key-reader thread | Median (range) |', '|---|---|');
  L.push(`| % of one core | ${fmt(get('tavik', 'typingReader'), 3)} |`);
  L.push(`| Wake-ups per second | ${fmt(get('tavik', 'typingReaderWakeups'), 1)} |`);
  L.push('');
  if (watcher) {
    L.push('### The summon watcher\'s loop alone (`xinject watch`, same display)', '');
    L.push('| Loop | % of one core |', '|---|---|');
    L.push(`| sleep 40 ms + XQueryKeymap (what the watcher does when nothing changes) | ${fmt(stat(watcher.read), 3)} |`);
    L.push(`| sleep 40 ms only (the cost of waking 25 times a second) | ${fmt(stat(watcher.sleep), 3)} |`);
    L.push('');
  }

  L.push('## Serving cost (Google Benchmark, `serve_bench`)', '');
  L.push('CPU time is the figure to read: the machine is shared, so wall time includes waiting for a core.', '');
  L.push('| Benchmark | CPU per call, µs | Wall per call, µs |', '|---|---|---|');
  const us = (v) => (v < 10 ? v.toFixed(3) : v.toFixed(1));
  for (const b of serve) L.push(`| ${b.name} | ${us(b.cpuUs)} | ${us(b.us)} |`);
  L.push('');

  L.push('## Sizes', '');
  L.push('| What | Bytes | KiB |', '|---|---|---|');
  L.push(`| tavik executable | ${size.tavik} | ${kb(size.tavik)} |`);
  if (size.tavikStripped) L.push(`| tavik executable, stripped | ${size.tavikStripped} | ${kb(size.tavikStripped)} |`);
  L.push(`| tavik-test executable | ${size.tavikTest} | ${kb(size.tavikTest)} |`);
  L.push(`| assets stored (${size.manifest.count} entries, Brotli) | ${size.manifest.stored} | ${kb(size.manifest.stored)} |`);
  L.push(`| assets served | ${size.manifest.served} | ${kb(size.manifest.served)} |`);
  L.push('');
  L.push('| Asset | Stored | Served |', '|---|---|---|');
  for (const a of size.manifest.assets) L.push(`| ${a.path} | ${a.stored} | ${a.served} |`);
  L.push('');

  const notes = join(repo, 'bench/analysis.md');
  if (existsSync(notes)) L.push(readFileSync(notes, 'utf8').trim(), '');
  return L.join('\n');
}

// --- main ------------------------------------------------------------------

// --from-raw: the report again from the last run's figures (after editing
// bench/analysis.md), without measuring.
function rerender() {
  if (!existsSync(RAW)) die(`no figures at ${RAW}: run bench/run first`);
  const raw = JSON.parse(readFileSync(RAW, 'utf8'));
  for (const [from, to] of [
    [raw.results, results],
    [raw.breakdown, breakdown],
    [raw.cpuBreakdown, cpuBreakdown],
    [raw.threadBreakdown, threadBreakdown],
    [raw.wakeupBreakdown ?? {}, wakeupBreakdown],
    [raw.failures, failures],
  ])
    Object.assign(to, from);
  const text = report(raw.serve, raw.size, raw.env, raw.watcher);
  writeFileSync(OUT, text + '\n');
  say(`written to ${OUT} from ${RAW}`);
}

async function main() {
  if (argv.includes('--from-raw')) return rerender();
  if (!process.env.DISPLAY) die('DISPLAY is not set: run through bench/run');
  const root = mkdtempSync(join(tmpdir(), 'tavik-bench-'));
  const loadStart = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const { server, url } = await serveDist(paths.dist);
  const ctx = { url };
  const homes = Object.fromEntries(TARGETS.map((t) => [t.name, makeHome(root, t.name)]));
  try {
    say(`targets: ${TARGETS.map((t) => t.name).join(', ')}`);
    say('warm-up');
    for (const t of TARGETS) await measureOnce(t, homes[t.name], ctx, true).catch((e) => variantFailed(t, e));
    for (let run = 1; run <= RUNS; run++) {
      for (const t of TARGETS) {
        if (failures[t.name]) continue;
        say(`run ${run}/${RUNS}: ${t.name}`);
        await measureOnce(t, homes[t.name], ctx, false).catch((e) => variantFailed(t, e));
      }
    }
    if (FIGURES_ONLY) {
      writeFileSync(RAW, JSON.stringify({ results, breakdown, cpuBreakdown, threadBreakdown, wakeupBreakdown, failures }, null, 1));
      say(`figures written to ${RAW}`);
      return;
    }
    const serve = serving();
    const watcher = watchLoop();
    const size = sizes();
    const env = {
      runs: RUNS,
      idle: IDLE,
      settle: SETTLE,
      loadStart,
      load: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
      date: new Date().toISOString().replace('T', ' ').slice(0, 16) + ' UTC',
      cpu: cpus()[0]?.model ?? 'unknown CPU',
      cores: cpus().length,
      kernel: versionOf('uname', ['-r']),
      webkit: versionOf('pkg-config', ['--modversion', 'webkit2gtk-4.1']),
      chromium: versionOf('chromium', ['--version']),
    };
    const text = report(serve, size, env, watcher);
    writeFileSync(OUT, text + '\n');
    console.log('\n' + text.split('\n## PSS by process')[0]);
    say(`written to ${OUT}`);
    writeFileSync(RAW, JSON.stringify({ results, breakdown, cpuBreakdown, threadBreakdown, wakeupBreakdown, failures, serve, size, watcher, env }, null, 1));
  } finally {
    server.close();
    rmSync(root, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), async (e) => {
  for (const app of live) await app.stop().catch(() => {});
  die(e.stack || String(e));
});
