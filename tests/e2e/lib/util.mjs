// Small process and polling helpers shared by the end-to-end harness.
import { execFile, spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import net from 'node:net';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A TCP port on 127.0.0.1 that nobody holds right now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Runs a command to completion. Rejects with its stderr unless `allowFailure`,
// in which case the caller reads `code`.
export function run(command, args = [], { env, cwd, timeoutMs = 15000, allowFailure = false, encoding = 'utf8', input } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(
      command,
      args,
      { env, cwd, timeout: timeoutMs, encoding, maxBuffer: 64 * 1024 * 1024, killSignal: 'SIGKILL' },
      (error, stdout, stderr) => {
        const code = error ? (typeof error.code === 'number' ? error.code : null) : 0;
        if (error && error.killed) {
          reject(new Error(`${command} ${args.join(' ')}: timed out after ${timeoutMs} ms`));
        } else if (error && (!allowFailure || code === null)) {
          reject(new Error(`${command} ${args.join(' ')} failed (${error.code ?? error.signal}): ${String(stderr).trim() || error.message}`));
        } else {
          resolve({ code, stdout, stderr });
        }
      },
    );
    if (input !== undefined) child.stdin.end(input);
  });
}

// Polls `probe` until it returns something other than undefined/null/false.
// The failure message says what was awaited and what the last probe saw.
export async function waitFor(probe, { timeoutMs = 10000, intervalMs = 50, what = 'condition', describe } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  let lastError;
  for (;;) {
    try {
      last = await probe();
      lastError = undefined;
      if (last !== undefined && last !== null && last !== false) return last;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() >= deadline) {
      let detail = lastError ? `last error: ${lastError.message}` : `last value: ${JSON.stringify(last)}`;
      if (describe) {
        try {
          detail += `; ${await describe()}`;
        } catch {
          // The description is a courtesy; the timeout is the news.
        }
      }
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (${detail})`);
    }
    await sleep(intervalMs);
  }
}

// Spawns a long-lived helper in its own process group so teardown can end it
// together with anything it started.
export function spawnGroup(command, args, { env, cwd, stdio = ['ignore', 'pipe', 'pipe'] } = {}) {
  const child = spawn(command, args, { env, cwd, stdio, detached: true });
  const record = { child, stdout: '', stderr: '', exit: null };
  child.stdout?.setEncoding('utf8');
  child.stderr?.setEncoding('utf8');
  child.stdout?.on('data', (chunk) => { record.stdout += chunk; });
  child.stderr?.on('data', (chunk) => { record.stderr += chunk; });
  record.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      record.exit = { code, signal };
      resolve(record.exit);
    });
    child.on('error', (error) => {
      record.exit = { code: null, signal: null, error };
      resolve(record.exit);
    });
  });
  live.add(record);
  record.exited.then(() => live.delete(record));
  return record;
}

// Every process now, from /proc/<pid>/stat: pid, comm (its short name), state,
// ppid, pgrp and start (clock ticks after boot).
export function processTable() {
  const table = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // Gone meanwhile.
    }
    // The name is in parentheses and may hold spaces; the fields after it
    // start with state (3), ppid (4), pgrp (5) and reach starttime (22).
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    table.push({
      pid: Number(entry),
      comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
      state: rest[0],
      ppid: Number(rest[1]),
      pgrp: Number(rest[2]),
      start: Number(rest[19]),
    });
  }
  return table;
}

// The processes below `root` at any depth, from a processTable().
export function descendantsOf(root, table = processTable()) {
  const found = [];
  const queue = [root];
  while (queue.length) {
    const parent = queue.shift();
    for (const process of table) {
      if (process.ppid === parent) {
        found.push(process);
        queue.push(process.pid);
      }
    }
  }
  return found;
}

// The processes of group `pgid` that still run (a zombie writes nothing more).
function runningInGroup(pgid) {
  return processTable().filter((p) => p.pgrp === pgid && p.state !== 'Z' && p.state !== 'X').map((p) => p.pid);
}

// Ends a process group: TERM, then KILL after `graceMs`. It returns once no
// process of the group runs, so that what they wrote may be removed: a leader
// that exited by itself may leave children that are still finishing (a web
// process writing its shader cache as it goes).
export async function killGroup(record, { graceMs = 2000 } = {}) {
  const pid = record.child.pid;
  const signal = (name) => {
    try {
      process.kill(-pid, name);
    } catch {
      try {
        process.kill(pid, name);
      } catch {
        // Already gone.
      }
    }
  };
  if (record.exit) {
    // It ended by itself: its children get the same grace to finish.
    const deadline = Date.now() + graceMs;
    while (runningInGroup(pid).length && Date.now() < deadline) await sleep(10);
  } else {
    signal('SIGTERM');
    const timer = setTimeout(() => signal('SIGKILL'), graceMs);
    await record.exited;
    clearTimeout(timer);
  }
  if (runningInGroup(pid).length) {
    signal('SIGKILL');
    await waitFor(() => runningInGroup(pid).length === 0, {
      timeoutMs: 5000,
      intervalMs: 10,
      what: `the processes of group ${pid} to end after SIGKILL`,
      describe: () => runningInGroup(pid).join(' '),
    });
  }
  return record.exit;
}

// Whatever a crashed test left running dies with the test process.
const live = new Set();
function killLive() {
  for (const record of live) {
    try {
      process.kill(-record.child.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
}
process.on('exit', killLive);
// 'exit' does not run when a signal ends the process, and the groups are detached.
for (const name of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(name, () => {
    killLive();
    process.kill(process.pid, name);
  });
}
