// The first-paint probe, the same for every program: paint_probe watches the
// X server (Damage on each client window, pixels read back) and reports the
// first frame of each window that shows ink. Started before the program, so
// no window is missed; stopped once the windows asked for have shown ink.
import { spawn } from 'node:child_process';

// A window this small is the circle; the largest window is the main one.
const CIRCLE_SIDE = 80;

export async function startProbe(binary) {
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  const inks = [];
  const seen = [];
  let stderr = '';
  let pending = '';
  let markReady;
  const ready = new Promise((resolve) => (markReady = resolve));
  child.stderr.on('data', (d) => (stderr = (stderr + d).slice(-2000)));
  child.stdout.on('data', (d) => {
    pending += d;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      const [kind, id, w, h, t] = line.trim().split(' ');
      if (kind === 'map' || kind === 'ink') seen.push(line.trim());
      if (kind === 'ready') markReady(true);
      else if (kind === 'ink') inks.push({ id, width: Number(w), height: Number(h), at: Number(t) * 1000 });
    }
  });
  child.on('exit', () => markReady(false));
  child.on('error', () => markReady(false));
  const timer = new Promise((resolve) => setTimeout(() => resolve(false), 5000));
  if (!(await Promise.race([ready, timer]))) {
    child.kill('SIGKILL');
    throw new Error(`paint_probe did not start: ${stderr.trim() || 'no answer in 5 s'}`);
  }

  // First ink of each window kind, in ms since `started` (epoch ms).
  const paints = (started) => {
    const out = {};
    const circle = inks.find((i) => i.width <= CIRCLE_SIDE && i.height <= CIRCLE_SIDE);
    const big = inks.filter((i) => i.width > CIRCLE_SIDE || i.height > CIRCLE_SIDE);
    const main = big.sort((a, b) => b.width * b.height - a.width * a.height)[0];
    if (main) out.main = main.at - started;
    if (circle) out.circle = circle.at - started;
    return out;
  };

  return {
    paints,
    async waitFor(labels, started, timeoutMs = 30000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const p = paints(started);
        if (labels.every((l) => p[l] !== undefined)) return p;
        if (Date.now() > end || child.exitCode !== null)
          throw new Error(
            `no ink within ${timeoutMs} ms for ${labels.filter((l) => p[l] === undefined).join(', ')} (probe saw: ${seen.join('; ') || 'nothing'}) ${stderr.trim()}`,
          );
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    stop() {
      child.stdin.end();
      child.kill('SIGTERM');
    },
  };
}
