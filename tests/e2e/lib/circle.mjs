// The circle from outside: its window, its placement file, the summon chord,
// a probe window that reports the clicks reaching it, the host's memory and
// processes, and (test build) what the two pages show and hear.
import { existsSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { startDisplay } from './display.mjs';
import { searchWindows, windowGeometry, windowType, describeWindows, screenshot } from './x11.mjs';
import { mainWindows, pixelShare, waitForMainWindow } from './checks.mjs';
import { binaryPath, createProfile, launch } from './app.mjs';
import { run, sleep, spawnGroup, killGroup, waitFor } from './util.mjs';

export const SIDE = 64;
export const MARGIN = 16;
// Alt with the left Windows key; xdotool presses them in this order and
// releases them in reverse.
export const CHORD = ['Alt_L', 'Super_L'];

// ---------------------------------------------------------------- screen

// [x, y, width, height] of the first desktop's work area, from the window
// manager; the whole screen under a manager that names none (i3), as GTK takes it.
export async function workArea(env) {
  const { stdout } = await run('xprop', ['-root', '_NET_WORKAREA'], { env, allowFailure: true });
  const match = /=\s*(-?\d+),\s*(-?\d+),\s*(\d+),\s*(\d+)/.exec(stdout);
  if (match) return match.slice(1, 5).map(Number);
  if (!/not found|no such atom/.test(stdout)) throw new Error(`no _NET_WORKAREA on the root window: ${stdout.trim()}`);
  const { stdout: root } = await run('xwininfo', ['-root'], { env });
  return [0, 0, Number(/Width:\s+(\d+)/.exec(root)[1]), Number(/Height:\s+(\d+)/.exec(root)[1])];
}

// Where a circle with no stored placement and no siblings goes, at scale 1:
// right edge less side and margin, two fifths of the free height down.
export async function defaultSpot(env) {
  const [wx, wy, ww, wh] = await workArea(env);
  return { x: wx + ww - SIDE - MARGIN, y: wy + Math.trunc((2 * (wh - SIDE)) / 5) };
}

// Mapped 64x64 utility windows titled "Tavik" (the main window is NORMAL).
export async function circleWindows(env, { pid } = {}) {
  const found = [];
  for (const id of await searchWindows(env, { name: '^Tavik$', pid, onlyVisible: true })) {
    if ((await windowType(env, id)).includes('_NET_WM_WINDOW_TYPE_UTILITY')) found.push(id);
  }
  return found;
}

export async function waitForCircleWindow(env, { pid, timeoutMs = 30000 } = {}) {
  const ids = await waitFor(async () => {
    const found = await circleWindows(env, { pid });
    return found.length ? found : undefined;
  }, { timeoutMs, what: 'the circle window', describe: () => describeWindows(env) });
  return ids[0];
}

// Waits until the circle window shows its page (with a compositor): most of
// its square then differs from the desktop at its corner. Before that the
// window is mapped but holds no page, and a press on it reaches nothing: the
// engine drops input for a view whose page has not started, and a freshly
// started app's circle page can take seconds on a busy machine.
export async function waitForPaintedCircle(env, id, { timeoutMs = 45000 } = {}) {
  let last = null;
  return waitFor(async () => {
    const g = await windowGeometry(env, id);
    const shot = await screenshot(env);
    const corner = shot.pixel(g.x, g.y);
    const drawn = pixelShare(shot, { x: g.x + 8, y: g.y + 8, width: g.width - 16, height: g.height - 16 },
      (r, gr, b) => Math.abs(r - corner.r) + Math.abs(gr - corner.g) + Math.abs(b - corner.b) > 6, { step: 2 });
    last = { drawn, corner, geometry: g };
    return drawn > 0.5 ? g : undefined;
  }, { timeoutMs, intervalMs: 200, what: `circle window ${id} to show its page`, describe: async () => `last sample: ${JSON.stringify(last)}` });
}

// The same wait where the screen cannot be read (XWayland gives back a black
// root): the window's own pixels, blank until the page has painted. Most of
// the disc then holds colour.
export async function waitForDrawnCircle(env, id, { timeoutMs = 45000 } = {}) {
  let last = null;
  return waitFor(async () => {
    const { stdout: raw } = await run('import', ['-window', String(id), '-depth', '8', 'rgb:-'], { env, encoding: 'buffer', timeoutMs: 20000 });
    let coloured = 0;
    for (let at = 0; at + 2 < raw.length; at += 3) if (raw[at] || raw[at + 1] || raw[at + 2]) coloured += 1;
    const share = coloured / (raw.length / 3);
    last = { bytes: raw.length, share };
    return share > 0.4 ? last : undefined;
  }, { timeoutMs, intervalMs: 200, what: `circle window ${id} to show its page`, describe: async () => `last sample: ${JSON.stringify(last)}` });
}

// The mean of the circle window's own pixels, 0 to 255: the summoned look is
// opaque where the look at rest is faint, some four times brighter on its own
// pixels. Read where the screen cannot be (XWayland).
export async function circleShade(env, id) {
  const { stdout: raw } = await run('import', ['-window', String(id), '-depth', '8', 'rgb:-'], { env, encoding: 'buffer', timeoutMs: 20000 });
  let sum = 0;
  for (const byte of raw) sum += byte;
  return raw.length ? sum / raw.length : 0;
}

export async function waitForCircleAt(env, id, point, { timeoutMs = 15000 } = {}) {
  let last;
  return waitFor(async () => {
    last = await windowGeometry(env, id);
    return last.x === point.x && last.y === point.y ? last : undefined;
  }, { timeoutMs, what: `the circle window at (${point.x}, ${point.y})`, describe: async () => `it is at ${JSON.stringify(last)}` });
}

export const centreOf = (g) => ({ x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) });

export async function isMainShown(env, pid) {
  return (await mainWindows(env, { pid })).length > 0;
}

export async function waitForMainShown(env, pid, shown, { timeoutMs = 10000 } = {}) {
  await waitFor(async () => (await isMainShown(env, pid)) === shown, {
    timeoutMs,
    what: `the main window to be ${shown ? 'shown' : 'hidden'}`,
    describe: () => describeWindows(env),
  });
}

// ---------------------------------------------------------------- input

export async function pointerAt(env) {
  const { stdout } = await run('xdotool', ['getmouselocation'], { env });
  const match = /x:(-?\d+) y:(-?\d+)/.exec(stdout);
  if (!match) throw new Error(`xdotool getmouselocation said: ${stdout.trim()}`);
  return { x: Number(match[1]), y: Number(match[2]) };
}

// `xdotool mousemove --sync` waits for motion, so it never returns when the
// pointer is already there.
export async function movePointer(env, x, y) {
  const here = await pointerAt(env);
  if (here.x === Math.round(x) && here.y === Math.round(y)) return;
  await run('xdotool', ['mousemove', '--sync', String(Math.round(x)), String(Math.round(y))], { env });
}

export async function clickAt(env, point, { button = 1 } = {}) {
  await movePointer(env, point.x, point.y);
  await run('xdotool', ['click', String(button)], { env });
}

// Presses at `from`, travels to `from + by` and releases. The window move
// starts only once the page has seen the pointer go 4 px and the host has
// asked the window manager, so the travel is paced, and when `until` is given
// the button stays down (the pointer nudged by a pixel so the manager keeps
// following) until `until()` holds or `settleMs` has passed.
export async function drag(env, from, by, { steps = 12, until, settleMs = 3000 } = {}) {
  await movePointer(env, from.x, from.y);
  await run('xdotool', ['mousedown', '1'], { env });
  try {
    // Just past the threshold first, and a pause: a move request that
    // reaches the window manager after the pointer has left the window is
    // not honoured, and the page may see its first moves late.
    const length = Math.hypot(by.x, by.y) || 1;
    await movePointer(env, from.x + (6 * by.x) / length, from.y + (6 * by.y) / length);
    await sleep(150);
    for (let i = 1; i <= steps; i += 1) {
      await movePointer(env, from.x + (by.x * i) / steps, from.y + (by.y * i) / steps);
      await sleep(15);
    }
    if (until) {
      const deadline = Date.now() + settleMs;
      for (let nudge = 1; Date.now() < deadline && !(await until()); nudge = -nudge) {
        await movePointer(env, from.x + by.x + (nudge > 0 ? 1 : 0), from.y + by.y);
        await sleep(40);
      }
      await movePointer(env, from.x + by.x, from.y + by.y);
    }
  } finally {
    await run('xdotool', ['mouseup', '1'], { env });
  }
}

export async function holdChord(env, keys = CHORD) {
  await run('xdotool', ['keydown', ...keys], { env });
}

export async function releaseChord(env, keys = CHORD) {
  await run('xdotool', ['keyup', ...[...keys].reverse()], { env });
}

// Super_L and Alt_L must have keycodes, or xdotool would borrow a spare one
// and the host's keymap lookup might never see the chord.
export async function chordKeycodes(env) {
  const { stdout } = await run('xmodmap', ['-pke'], { env });
  const codes = {};
  for (const keysym of ['Super_L', 'Super_R', 'Alt_L', 'Alt_R']) {
    codes[keysym] = stdout
      .split('\n')
      .filter((line) => new RegExp(`=\\s*${keysym}(\\s|$)`).test(line))
      .map((line) => Number(/keycode\s+(\d+)/.exec(line)[1]));
  }
  return codes;
}

// ---------------------------------------------------------------- click probe

// A plain X window (xev) under the circle that reports the pointer events
// reaching it. A press it hears passed through the circle; with the pointer
// resting over both, it hears the pointer leave when the circle starts taking
// the mouse and come back when the circle lets it through again.
export async function startClickProbe(env, { x, y, width = 240, height = 240 } = {}) {
  const probe = spawnGroup('xev', ['-geometry', `${width}x${height}+${x}+${y}`, '-event', 'mouse', '-name', 'click-probe'], { env });
  const id = await waitFor(async () => {
    if (probe.exit) throw new Error(`xev exited: ${probe.stderr.trim()}`);
    const ids = await searchWindows(env, { name: '^click-probe$' });
    return ids[0];
  }, { timeoutMs: 10000, what: 'the click probe window', describe: () => describeWindows(env) });
  // xev prints one block per event. Crossings count only in the normal mode:
  // the window manager's grab around a click also makes the pointer leave
  // and enter (modes NotifyGrab and NotifyUngrab).
  const count = (kind) => probe.stdout
    .split(/\n\s*\n/)
    .filter((block) => block.trimStart().startsWith(`${kind} event`) && (kind === 'ButtonPress' || /mode NotifyNormal/.test(block)))
    .length;
  return {
    id,
    geometry: () => windowGeometry(env, id),
    presses: () => count('ButtonPress'),
    leaves: () => count('LeaveNotify'),
    enters: () => count('EnterNotify'),
    // Waits for one more event of `kind` than `seen`.
    async waitForMore(kind, seen, { timeoutMs = 10000, what } = {}) {
      await waitFor(() => count(kind) > seen, { timeoutMs, what: what ?? `the probe to hear ${kind}` });
    },
    stop: () => killGroup(probe),
  };
}

// ---------------------------------------------------------------- files

export const placementPath = (profile) => path.join(profile.appConfigDir, 'circle.json');

// The file's exact text and the point it holds, or null when there is no file.
// Fails on anything but the compact form the host writes.
export function readPlacement(profile) {
  const file = placementPath(profile);
  if (!existsSync(file)) return null;
  const text = readFileSync(file, 'utf8');
  const match = /^\{"x":(-?\d+),"y":(-?\d+)\}$/.exec(text);
  if (!match) throw new Error(`${file} is not in the written form: ${JSON.stringify(text)}`);
  return { text, x: Number(match[1]), y: Number(match[2]) };
}

export async function waitForPlacement(profile, point, { timeoutMs = 10000 } = {}) {
  let last;
  return waitFor(() => {
    last = readPlacement(profile);
    return last && last.x === point.x && last.y === point.y ? last : undefined;
  }, { timeoutMs, what: `circle.json to hold (${point.x}, ${point.y})`, describe: async () => `it holds ${JSON.stringify(last)}` });
}

// ---------------------------------------------------------------- processes

// Resident set of one process in KiB (the host alone, not its web processes).
export function residentKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const match = /^VmRSS:\s+(\d+) kB/m.exec(status);
  if (!match) throw new Error(`no VmRSS for pid ${pid}`);
  return Number(match[1]);
}

// Live processes running `binary` with the profile's runtime directory: the
// instances of the application in that profile.
export function instancesOf(binary, profile) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`XDG_RUNTIME_DIR=${profile.runtime}`)) found.push(Number(entry));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

// ---------------------------------------------------------------- pages (test build)

// Installed in the circle page: records every "circle:state" it hears.
const RECORD = `
  if (!window.__ovHeard) {
    window.__ovHeard = [];
    return window.__OV_SHELL__.listen('circle:state', (payload) => window.__ovHeard.push({ payload, at: Date.now() })).then(() => true);
  }
  return true;
`;

// What the circle page shows: the button's classes and pressed state, the
// root's marks, and the states heard since the recorder was installed.
const LOOK = `
  const button = document.querySelector('button.ov-circle');
  const root = document.documentElement;
  return {
    className: button ? button.className : null,
    pressed: button ? button.getAttribute('aria-pressed') : null,
    window: root.dataset.ovWindow ?? null,
    theme: root.dataset.theme ?? null,
    heard: window.__ovHeard ? window.__ovHeard : null,
  };
`;

// The two pages of one test-build session, with the handles found once.
export class Pages {
  constructor(session, { main, circle }) {
    this.session = session;
    this.handles = { main, circle };
  }

  static async open(session) {
    const main = await session.switchToLabel('main', { timeoutMs: 60000 });
    const circle = await session.switchToLabel('circle', { timeoutMs: 60000 });
    return new Pages(session, { main, circle });
  }

  async in(label, script, args = []) {
    await this.session.switchTo(this.handles[label]);
    return this.session.execute(script, args);
  }

  // Waits until the circle page's view has mounted and registered its listener.
  async record() {
    await waitFor(() => this.in('circle', "return !!document.querySelector('button.ov-circle')"), {
      timeoutMs: 30000,
      what: 'the circle page to mount its button',
    });
    await this.in('circle', RECORD);
  }

  circle() {
    return this.in('circle', LOOK);
  }

  // Polls the circle page until `accept(look)` holds; resolves to that look.
  async waitForCircle(accept, what, { timeoutMs = 10000 } = {}) {
    let last;
    return waitFor(async () => {
      last = await this.circle();
      return accept(last) ? last : undefined;
    }, { timeoutMs, intervalMs: 30, what: `the circle page to show ${what}`, describe: async () => `last look: ${JSON.stringify(last)}` });
  }

  // Waits until the circle page has heard that the user summons it (the host
  // changes the window's input before it publishes).
  waitForSummons({ called = true, timeoutMs = 10000 } = {}) {
    return this.waitForCircle((l) => (l.className ?? '').split(' ').includes('ov-called') === called, called ? 'the summoned look' : 'the resting look', { timeoutMs });
  }

  // A real click (xdotool) at the middle of the element `css` of a page,
  // whose window is the X window `windowId`.
  async clickElement(label, css, windowId, env) {
    // The view mounts a moment after the page loads.
    const at = await waitFor(() => this.in(label, `
      const element = document.querySelector(arguments[0]);
      if (!element) return null;
      const r = element.getBoundingClientRect();
      return r.width > 0 && r.height > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    `, [css]), { timeoutMs: 30000, intervalMs: 200, what: `${css} in the ${label} page` });
    const g = await windowGeometry(env, windowId);
    await clickAt(env, { x: g.x + at.x, y: g.y + at.y });
  }

  mainTheme() {
    return this.in('main', 'return document.documentElement.dataset.theme ?? null');
  }
}

// The class list the bubble must carry for a state.
export const classesFor = ({ called, open }) => ['ov-circle', ...(called ? ['ov-called'] : []), ...(open ? ['ov-open'] : [])].join(' ');

// The state a look shows, read from its classes and checked against aria-pressed.
export function shownState(look) {
  const classes = (look.className ?? '').split(' ');
  const state = { called: classes.includes('ov-called'), open: classes.includes('ov-open') };
  if (look.pressed !== String(state.open)) throw new Error(`aria-pressed ${look.pressed} disagrees with the classes "${look.className}"`);
  return state;
}

// An executable (the shipped one by default) from a fresh profile, screen level
// only, with its exit status; stopped by the next `cleanups` run. With
// `painted` (needs a compositor) it also waits for the circle to show its page.
export async function startApp({ display, cleanups, binary = binaryPath('tavik'), extraEnv = {}, withCircle = true, painted = false, profile = createProfile() }) {
  const env = display.env;
  const app = launch({ display, profile, binary, env: extraEnv });
  cleanups.push(async () => {
    await app.stop();
    profile.cleanup();
  });
  const fail = (error) => {
    throw new Error(`${error.message}; app: ${app.describe()}`);
  };
  const main = await waitForMainWindow(env, { pid: app.pid }).catch(fail);
  const circle = withCircle ? await waitForCircleWindow(env, { pid: app.pid }).catch(fail) : null;
  if (circle && painted) await waitForPaintedCircle(env, circle).catch(fail);
  return { profile, app, main, circle, fail };
}

// For a describe block: one display for the launches of all its tests (the shipped executable
// must exist), the cleanups each test pushes, and stopAll() to run them at the test's end without
// leaving the chord held for the next test.
export function sharedDisplay(options = {}) {
  const shared = { cleanups: [] };
  before(async () => {
    binaryPath('tavik');
    shared.display = await startDisplay(options);
    shared.env = shared.display.env;
  });
  after(async () => {
    await shared.display?.stop();
  });
  shared.stopAll = async () => {
    await releaseChord(shared.env).catch(() => {});
    while (shared.cleanups.length) await shared.cleanups.pop()();
  };
  return shared;
}
