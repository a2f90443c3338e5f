// The summon watcher's cost: wake-ups of a process's own threads at rest, and
// the CPU of its key-reader thread while someone types. Also runnable alone
// against any build, on a display with a window manager:
//
//   node bench/lib/watcher.mjs TAVIK XINJECT [SECONDS]    prints JSON
import { readFileSync, readdirSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Per thread of one process (not its children): name, context switches
// (voluntary + involuntary: each is the thread going to sleep or being
// preempted, so a wake-up) and exact run time in ns.
function threads(pid) {
  const out = new Map();
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tids) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      const field = (name) => Number((new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status) ?? [])[1] ?? 0);
      const name = (/^Name:\s+(.*)$/m.exec(status) ?? [])[1] ?? '?';
      const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
      out.set(tid, { name: tid === String(pid) ? `${name} (main)` : name, switches: field('voluntary_ctxt_switches') + field('nonvoluntary_ctxt_switches'), ns });
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

// Differences over `ms` of wall time: wake-ups per second and % of one core,
// in total and by thread name.
async function over(pid, ms, during = sleep) {
  const before = threads(pid);
  const started = performance.now();
  await during(ms);
  const elapsed = performance.now() - started;
  const after = threads(pid);
  const byThread = {};
  let wakeups = 0;
  let ns = 0;
  for (const [tid, t] of after) {
    const b = before.get(tid) ?? { switches: 0, ns: 0 };
    const w = ((t.switches - b.switches) * 1000) / elapsed;
    const cpu = (100 * (t.ns - b.ns)) / (elapsed * 1e6);
    wakeups += w;
    ns += t.ns - b.ns;
    const entry = (byThread[t.name] ??= { wakeups: 0, cpu: 0 });
    entry.wakeups += w;
    entry.cpu += cpu;
  }
  return { wakeups, cpu: (100 * ns) / (elapsed * 1e6), byThread };
}

// At rest: nothing moves for `seconds`.
export function rest(pid, seconds) {
  return over(pid, seconds * 1000);
}

// Typing at `rate` keys a second (Shift_L pressed and released through
// XTest) for `seconds`: the process's figures, and its key reader's.
export async function typing(pid, xinject, { rate = 10, seconds = 10 } = {}) {
  const run = promisify(execFile);
  const r = await over(pid, seconds * 1000, () => run(xinject, ['type', String(rate), String(seconds)]));
  return { ...r, reader: r.byThread['key-reader'] ?? null };
}

// Alone: launch, let it settle, measure rest then typing, stop.
if (import.meta.url === `file://${process.argv[1]}`) {
  const [tavik, xinject, seconds = '20'] = process.argv.slice(2);
  if (!tavik || !xinject || !process.env.DISPLAY) {
    console.error('usage: DISPLAY=... node bench/lib/watcher.mjs TAVIK XINJECT [SECONDS]');
    process.exit(2);
  }
  const { launchTavik, makeHome } = await import('./targets.mjs');
  const { mkdtempSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  const root = mkdtempSync(join(tmpdir(), 'tavik-watcher-'));
  const app = await launchTavik(makeHome(root, 'tavik'), tavik);
  try {
    await sleep(10000);
    const atRest = await rest(app.pid, Number(seconds));
    const typed = await typing(app.pid, xinject, { seconds: Math.min(10, Number(seconds)) });
    console.log(JSON.stringify({ rest: atRest, typing: typed }, null, 1));
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
}
