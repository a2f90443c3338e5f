// Reading a process tree from /proc: who belongs to it, its memory, its CPU time.
import { readFileSync, readdirSync } from 'node:fs';


function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name is in parentheses and may hold spaces: split after the last ')'.
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(rest[1]) };
  } catch {
    return null;
  }
}

// The program's file name, with Chromium's process type (it rewrites its
// argument list, and comm is cut at 15 characters).
function comm(pid) {
  try {
    const all = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
    const program = all.split(' ')[0];
    const name = program.slice(program.lastIndexOf('/') + 1) || '?';
    const type = /--type=(\S+)/.exec(all);
    return type ? `${name} (${type[1]})` : name;
  } catch {
    return '?';
  }
}

// The root and every live descendant.
export function tree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readStat(name);
    if (stat) parents.set(Number(name), stat.ppid);
  }
  const members = new Set([root]);
  let grown = true;
  while (grown) {
    grown = false;
    for (const [pid, ppid] of parents) {
      if (!members.has(pid) && members.has(ppid)) {
        members.add(pid);
        grown = true;
      }
    }
  }
  return [...members].filter((pid) => parents.has(pid));
}

// PSS and RSS in KiB, summed over the tree, with a per-process breakdown.
export function memory(root) {
  let pss = 0;
  let rss = 0;
  const processes = [];
  for (const pid of tree(root)) {
    let text;
    try {
      text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
    const p = { pid, name: comm(pid), pss: field('Pss'), rss: field('Rss') };
    pss += p.pss;
    rss += p.rss;
    processes.push(p);
  }
  return { pss, rss, processes };
}

// CPU time in ns of every live thread of the tree, from schedstat (exact run
// time, where utime/stime are sampled at the clock tick).
function threadTimes(root) {
  const times = new Map();
  for (const pid of tree(root)) {
    let tids;
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    const name = comm(pid);
    for (const tid of tids) {
      try {
        // Run time in ns, wait time, and how many times the thread was put on a core.
        const [ns, , slices] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
        const thread = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        times.set(`${pid}/${tid}`, { ns, slices, name, thread: pid === root ? `${thread}${tid === String(pid) ? ' (main)' : ''}` : null });
      } catch {}
    }
  }
  return times;
}

// Share of one core used by the tree during `seconds`, in percent: in total,
// by program, and by thread of the root process. Wake-ups per second (times
// a thread of the tree was put on a core) in total and by program.
export async function idleCpu(root, seconds) {
  const before = threadTimes(root);
  const started = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const after = threadTimes(root);
  const elapsedNs = (performance.now() - started) * 1e6;
  const percent = (ns) => (100 * ns) / elapsedNs;
  const perSecond = (n) => n / (elapsedNs / 1e9);
  let used = 0;
  let woken = 0;
  const byName = {};
  const byThread = {};
  const wakeupsByName = {};
  for (const [key, t] of after) {
    const d = t.ns - (before.get(key)?.ns ?? 0);
    const w = t.slices - (before.get(key)?.slices ?? 0);
    used += d;
    woken += w;
    byName[t.name] = (byName[t.name] ?? 0) + percent(d);
    wakeupsByName[t.name] = (wakeupsByName[t.name] ?? 0) + perSecond(w);
    if (t.thread) byThread[t.thread] = (byThread[t.thread] ?? 0) + percent(d);
  }
  return { total: percent(used), byName, byThread, wakeups: perSecond(woken), wakeupsByName };
}
