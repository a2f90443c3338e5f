// Reading a process tree from /proc: who belongs to it, its memory, its CPU time.
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

export const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name is in parentheses and may hold spaces: split after the last ')'.
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(rest[1]), utime: Number(rest[11]), stime: Number(rest[12]) };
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

// utime + stime in clock ticks per live process of the tree.
export function cpuTicks(root) {
  const ticks = new Map();
  for (const pid of tree(root)) {
    const stat = readStat(pid);
    if (stat) ticks.set(pid, stat.utime + stat.stime);
  }
  return ticks;
}

// Share of one core used by the tree during `seconds`, in percent, in total
// and by program.
export async function idleCpu(root, seconds) {
  const before = cpuTicks(root);
  const started = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const after = cpuTicks(root);
  const elapsed = (performance.now() - started) / 1000;
  const percent = (ticks) => (100 * ticks) / CLOCK_TICKS / elapsed;
  let used = 0;
  const byName = {};
  for (const [pid, t] of after) {
    const d = t - (before.get(pid) ?? 0);
    used += d;
    const name = comm(pid);
    byName[name] = (byName[name] ?? 0) + percent(d);
  }
  return { total: percent(used), byName };
}
