// What the user sees and does, through the X tools: window lookup, geometry,
// frames, state, screenshots with a pixel reader, keys and clicks.
// Every function takes the `env` of a display from startDisplay().
import { run, waitFor } from './util.mjs';

const toId = (text) => Number.parseInt(text, text.startsWith('0x') ? 16 : 10);

// Query: { name, className, classname, pid, onlyVisible }; name and the class
// fields are regular expressions as xdotool reads them. Resolves to window ids.
export async function searchWindows(env, { name, className, classname, pid, onlyVisible = true } = {}) {
  const args = ['search'];
  if (onlyVisible) args.push('--onlyvisible');
  if (pid !== undefined) args.push('--pid', String(pid));
  if (name !== undefined) args.push('--name', name);
  else if (className !== undefined) args.push('--class', className);
  else if (classname !== undefined) args.push('--classname', classname);
  else if (pid === undefined) args.push('--name', '.');
  const { code, stdout } = await run('xdotool', args, { env, allowFailure: true });
  // xdotool exits 1 when nothing matched.
  if (code !== 0 && code !== 1) throw new Error(`xdotool ${args.join(' ')} exited ${code}`);
  return stdout.split('\n').filter(Boolean).map(toId);
}

// Title, class and map state of every named top-level window, for failure messages.
export async function describeWindows(env) {
  const ids = await searchWindows(env, { name: '.', onlyVisible: false });
  const lines = [];
  for (const id of ids.slice(0, 40)) {
    const { stdout } = await run('xprop', ['-id', String(id), 'WM_NAME', 'WM_CLASS'], { env, allowFailure: true });
    const info = await run('xwininfo', ['-id', String(id)], { env, allowFailure: true });
    const state = /Map State: (\w+)/.exec(info.stdout)?.[1] ?? '?';
    lines.push(`${id} ${stdout.replace(/\n/g, ' ').trim()} ${state}`);
  }
  return lines.length ? `windows: ${lines.join(' | ')}` : 'no named windows';
}

export async function waitForWindow(env, query, { timeoutMs = 20000 } = {}) {
  const ids = await waitFor(async () => {
    const found = await searchWindows(env, query);
    return found.length ? found : undefined;
  }, { timeoutMs, what: `a window matching ${JSON.stringify(query)}`, describe: () => describeWindows(env) });
  return ids[0];
}

function parseXwininfo(text) {
  const field = (label) => {
    const match = new RegExp(`${label}:\\s+(-?\\d+)`).exec(text);
    if (!match) throw new Error(`xwininfo gave no ${label}: ${text}`);
    return Number(match[1]);
  };
  return {
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
    mapState: /Map State: (\w+)/.exec(text)?.[1] ?? 'unknown',
  };
}

// Inner geometry of the client window in root coordinates, and its map state.
export async function windowGeometry(env, id) {
  const { stdout } = await run('xwininfo', ['-id', String(id)], { env });
  return parseXwininfo(stdout);
}

// The id of the top-level ancestor (the window manager's frame, if any).
export async function topLevelOf(env, id) {
  let current = String(id);
  for (let depth = 0; depth < 10; depth += 1) {
    const { stdout } = await run('xwininfo', ['-children', '-id', current], { env });
    const root = /Root window id: (0x[0-9a-f]+)/i.exec(stdout)?.[1];
    const parent = /Parent window id: (0x[0-9a-f]+)/i.exec(stdout)?.[1];
    if (!root || !parent) throw new Error(`xwininfo -children gave no parent for ${current}: ${stdout}`);
    if (toId(parent) === toId(root)) break;
    current = parent;
  }
  return toId(current);
}

// Geometry of the top-level ancestor (the window manager's frame, if any).
export async function frameGeometry(env, id) {
  const { stdout } = await run('xwininfo', ['-id', String(await topLevelOf(env, id))], { env });
  return parseXwininfo(stdout);
}

// Ids of the managed windows listed in a root property such as _NET_CLIENT_LIST.
export async function clientList(env, name = '_NET_CLIENT_LIST') {
  const text = await property(env, 'root', name);
  return text.includes('#') ? text.split('#')[1].split(',').map((id) => toId(id.trim())).filter(Boolean) : [];
}

async function property(env, id, name) {
  const { stdout } = await run('xprop', id === 'root' ? ['-root', name] : ['-id', String(id), name], { env, allowFailure: true });
  return stdout;
}

// [left, right, top, bottom] from _NET_FRAME_EXTENTS, or null when unset.
export async function frameExtents(env, id) {
  const text = await property(env, id, '_NET_FRAME_EXTENTS');
  const match = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(text);
  return match ? match.slice(1, 5).map(Number) : null;
}

// Atoms of _NET_WM_STATE, such as _NET_WM_STATE_HIDDEN or _NET_WM_STATE_ABOVE.
export async function windowState(env, id) {
  const text = await property(env, id, '_NET_WM_STATE');
  return text.includes('=') ? text.split('=')[1].split(',').map((atom) => atom.trim()).filter(Boolean) : [];
}

// The _NET_WM_WINDOW_TYPE atoms, such as _NET_WM_WINDOW_TYPE_NORMAL or _UTILITY.
export async function windowType(env, id) {
  const text = await property(env, id, '_NET_WM_WINDOW_TYPE');
  return text.includes('=') ? text.split('=')[1].split(',').map((atom) => atom.trim()).filter(Boolean) : [];
}

export async function isMinimized(env, id) {
  return (await windowState(env, id)).includes('_NET_WM_STATE_HIDDEN');
}

// The window the window manager calls active, or null.
export async function activeWindow(env) {
  const text = await property(env, 'root', '_NET_ACTIVE_WINDOW');
  const match = /window id # (0x[0-9a-f]+)/i.exec(text);
  const id = match ? toId(match[1]) : 0;
  return id === 0 ? null : id;
}

// The window that holds the keyboard focus (a child of the top-level maybe).
export async function focusedWindow(env) {
  const { code, stdout } = await run('xdotool', ['getwindowfocus', '-f'], { env, allowFailure: true });
  return code === 0 ? toId(stdout.trim()) : null;
}

export async function windowPid(env, id) {
  const text = await property(env, id, '_NET_WM_PID');
  const match = /=\s*(\d+)/.exec(text);
  return match ? Number(match[1]) : null;
}

const xdotool = (env, args) => run('xdotool', args, { env });

// A key chord such as "alt+F4", sent to the focused window (or activating `window` first).
export async function key(env, chord, { window } = {}) {
  if (window !== undefined) await xdotool(env, ['windowactivate', '--sync', String(window)]);
  await xdotool(env, ['key', '--clearmodifiers', chord]);
}

export async function keyDown(env, keys) {
  await xdotool(env, ['keydown', ...keys]);
}

export async function keyUp(env, keys) {
  await xdotool(env, ['keyup', ...keys]);
}

export async function mouseMove(env, x, y) {
  await xdotool(env, ['mousemove', '--sync', String(Math.round(x)), String(Math.round(y))]);
}

// Left click (button 1 unless told) at root coordinates.
export async function click(env, x, y, { button = 1 } = {}) {
  await mouseMove(env, x, y);
  await xdotool(env, ['click', String(button)]);
}

export async function resizeWindow(env, id, width, height) {
  await xdotool(env, ['windowsize', String(id), String(width), String(height)]);
}

export async function minimizeWindow(env, id) {
  await xdotool(env, ['windowminimize', '--sync', String(id)]);
}

export async function activateWindow(env, id) {
  await xdotool(env, ['windowactivate', '--sync', String(id)]);
}

// Asks the window manager to close the window, as Alt+F4 under openbox does.
export async function closeWindow(env, id) {
  await key(env, 'alt+F4', { window: id });
}

// A picture of the whole screen: { width, height, path, pixel(x, y) → {r, g, b},
// hex(x, y) → '#rrggbb' }. With `keep`, the picture is also saved there as PNG.
// Raw RGB straight from import: a PNG round trip costs seconds on a busy machine.
export async function screenshot(env, { keep } = {}) {
  const { stdout: root } = await run('xwininfo', ['-root'], { env });
  const { width, height } = parseXwininfo(root);
  const { stdout: raw } = await run('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { env, encoding: 'buffer', timeoutMs: 20000 });
  if (raw.length !== width * height * 3) throw new Error(`screenshot has ${raw.length} bytes for ${width}x${height}`);
  if (keep) {
    await run('/usr/bin/convert', ['-size', `${width}x${height}`, '-depth', '8', 'rgb:-', keep], { input: raw, timeoutMs: 20000 });
  }
  const pixel = (x, y) => {
    if (x < 0 || y < 0 || x >= width || y >= height) throw new Error(`pixel ${x},${y} is off the ${width}x${height} screen`);
    const at = (Math.round(y) * width + Math.round(x)) * 3;
    return { r: raw[at], g: raw[at + 1], b: raw[at + 2] };
  };
  const hex = (x, y) => {
    const { r, g, b } = pixel(x, y);
    return `#${[r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('')}`;
  };
  return { width, height, path: keep ?? null, pixel, hex };
}

// One pixel of a PNG file as '#rrggbb', read by ImageMagick itself.
export async function pixelOfFile(file, x, y) {
  const { stdout } = await run('/usr/bin/convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']);
  const match = /#([0-9A-Fa-f]{6})/.exec(stdout);
  if (!match) throw new Error(`no pixel at ${x},${y} of ${file}: ${stdout}`);
  return `#${match[1].toLowerCase()}`;
}

// Colour distance per channel, for antialiased or dithered comparisons.
export function colourClose(actual, expected, tolerance = 2) {
  const parse = (hex) => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
  const a = parse(actual);
  const b = parse(expected);
  return a.every((value, i) => Math.abs(value - b[i]) <= tolerance);
}
