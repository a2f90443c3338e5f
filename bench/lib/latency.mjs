// Chord to state and click to hidden, on the running test build. Input goes
// in through XTest (xinject prints when the server had it); the pages stamp
// what they receive with performance.timeOrigin + performance.now().
import { execFileSync } from 'node:child_process';
import { sleep } from './targets.mjs';

const RECORD_STATES = `
  const done = arguments[arguments.length - 1];
  window.__benchStates = [];
  window.__OV_SHELL__
    .listen('circle:state', (p) => window.__benchStates.push([performance.timeOrigin + performance.now(), p]))
    .then(() => done(true), (e) => done(String(e)));`;

const RECORD_VISIBILITY = `
  window.__benchVisibility = [];
  document.addEventListener('visibilitychange', () =>
    window.__benchVisibility.push([performance.timeOrigin + performance.now(), document.visibilityState]));
  return document.visibilityState;`;

function inject(xinject, ...args) {
  return Number(execFileSync(xinject, args).toString().trim());
}

async function waitFor(driver, handle, script, predicate, timeoutMs) {
  await driver.switchTo(handle);
  const end = Date.now() + timeoutMs;
  for (;;) {
    const found = (await driver.run(script)).find(predicate);
    if (found) return found;
    if (Date.now() > end) return null;
    await sleep(40);
  }
}

// Geometry of the 64 x 64 window on screen, from the window manager's view.
function circleCentre() {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tavik$']).toString().trim().split('\n');
  for (const id of ids) {
    const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', id]).toString();
    const v = Object.fromEntries(g.trim().split('\n').map((l) => l.split('=')));
    if (Number(v.WIDTH) <= 80 && Number(v.HEIGHT) <= 80)
      return [Number(v.X) + Math.floor(Number(v.WIDTH) / 2), Number(v.Y) + Math.floor(Number(v.HEIGHT) / 2)];
  }
  throw new Error('no 64 x 64 Tavik window on screen');
}

// Each round: chord down (chord -> "called" true), click (main hidden), click
// again (main back), chord up and wait for the summons to end.
export async function measureLatency(app, xinject, rounds) {
  const { driver, windows } = app;
  const circle = windows.circle.handle;
  const main = windows.main.handle;
  await driver.switchTo(circle);
  const ok = await driver.runAsync(RECORD_STATES);
  if (ok !== true) throw new Error(`cannot listen for circle:state in the circle page: ${ok}`);
  await driver.switchTo(main);
  await driver.run(RECORD_VISIBILITY);
  const [cx, cy] = circleCentre();
  const states = 'return window.__benchStates;';
  const visibility = 'return window.__benchVisibility;';
  const chord = [];
  const clickState = [];
  const clickHidden = [];
  for (let i = 0; i < rounds; i++) {
    await sleep(300);
    const down = inject(xinject, 'chord', 'down');
    const summoned = await waitFor(driver, circle, states, ([t, p]) => t > down - 5 && p.called === true, 3000);
    if (!summoned) {
      inject(xinject, 'chord', 'up');
      throw new Error('no "circle:state" with called true within 3 s of the chord');
    }
    chord.push(summoned[0] - down);
    await sleep(250);

    const click = inject(xinject, 'click', String(cx), String(cy));
    const closed = await waitFor(driver, circle, states, ([t, p]) => t > click && p.open === false, 3000);
    if (closed) clickState.push(closed[0] - click);
    const hidden = await waitFor(driver, main, visibility, ([t, v]) => t > click && v === 'hidden', 1000);
    if (hidden) clickHidden.push(hidden[0] - click);
    await sleep(400);
    const back = inject(xinject, 'click', String(cx), String(cy));
    await waitFor(driver, circle, states, ([t, p]) => t > back && p.open === true, 3000);

    const up = inject(xinject, 'chord', 'up');
    const ended = await waitFor(driver, circle, states, ([t, p]) => t > up && p.called === false, 3000);
    if (!ended) throw new Error('the summons did not end after the chord was released');
  }
  return { chord, clickState, clickHidden };
}

// Motion: the frames the main page produces while the desk moves its panels
// (0.48 s) after a section is opened. Frame times come from
// requestAnimationFrame; a gap over 1.5 frames (25 ms) is a dropped frame.
const SWITCH_AND_RECORD = `
  const [index, windowMs] = arguments;
  const done = arguments[arguments.length - 1];
  const items = document.querySelectorAll('.ov-tree .ov-ti');
  if (!items.length) return done({ error: 'no navigation items' });
  const frames = [];
  let clickedAt = null;
  const tick = (t) => {
    frames.push(t);
    if (clickedAt === null || t < clickedAt + windowMs) requestAnimationFrame(tick);
    else done({ clickedAt, frames });
  };
  requestAnimationFrame(tick);
  setTimeout(() => {
    clickedAt = performance.now();
    items[index % items.length].click();
  }, 100);`;

export async function measureMotion(app, switches) {
  const { driver, windows } = app;
  await driver.switchTo(windows.main.handle);
  const fps = [];
  const longest = [];
  const dropped = [];
  for (let i = 0; i < switches; i++) {
    const r = await driver.runAsync(SWITCH_AND_RECORD, [i + 1, 600]);
    if (r.error) throw new Error(`motion: ${r.error}`);
    const during = r.frames.filter((t) => t >= r.clickedAt);
    const gaps = during.slice(1).map((t, k) => t - during[k]);
    if (!gaps.length) continue;
    const span = during[during.length - 1] - during[0];
    fps.push((1000 * gaps.length) / span);
    longest.push(Math.max(...gaps));
    dropped.push(gaps.filter((g) => g > 25).length);
    await sleep(300);
  }
  return { fps, longest, dropped };
}
