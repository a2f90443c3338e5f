// A private X display for end-to-end tests: Xvfb on a free display number,
// a window manager (openbox unless asked for another; minimize, focus and
// frames need one), optionally xcompmgr for transparency, a private session
// bus, and the accessibility bus.
import { closeSync, mkdtempSync, openSync, readSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnGroup, killGroup, run, waitFor } from './util.mjs';

const READY_MS = 15000;
const AT_SPI_LAUNCHER = '/usr/libexec/at-spi-bus-launcher';
// Managers that load a whole desktop's settings take longer on a busy machine.
const WM_READY_MS = 60000;

// The window managers of the common desktops, each as its desktop runs it
// on X11 and with its default settings (i3 with the floating modifier its
// users set, and the suites' click probe floating where it asks to be, as a
// tiled one would move whenever another window maps). `config` is written to
// a file whose path replaces CONFIG (i3 reads a file without its v4 header
// as an old one and converts it, dropping rules and adding a bar).
export const WINDOW_MANAGERS = {
  openbox: { command: 'openbox', args: ['--sm-disable'] },
  xfwm4: { command: 'xfwm4', args: ['--compositor=on', '--sm-client-disable'] },
  mutter: { command: 'mutter', args: ['--x11', '--replace', '--sm-disable'] },
  kwin: { command: 'kwin_x11', args: ['--replace'] },
  i3: { command: 'i3', args: ['-c', 'CONFIG'], config: '# i3 config file (v4)\nfont pango:monospace 8\nfloating_modifier Mod4\nfor_window [title="^click-probe$"] floating enable\n' },
};

// Options: width, height, depth (1920x1080x24), windowManager (true: openbox; a name of
// WINDOW_MANAGERS; false: none),
// compositor (false), sessionBus (true), framebuffer (false), accessibilityBus (false: AT-SPI's
// bus, on which the applications started afterwards publish their accessible trees; needs the
// session bus).
// Resolves to { display, env, stop(), stopCompositor() }; `env` is what an X client needs;
// stopCompositor() ends xcompmgr early, as a user switching compositing off does.
// With `framebuffer`, Xvfb keeps the screen in a file and `pixel(x, y)` reads
// one pixel from it as '#rrggbb' in well under a millisecond, where a
// screenshot takes a process and a copy of the whole screen.
export async function startDisplay({
  width = 1920,
  height = 1080,
  depth = 24,
  windowManager = true,
  compositor = false,
  sessionBus = true,
  framebuffer = false,
  accessibilityBus = false,
} = {}) {
  if (accessibilityBus && !sessionBus) throw new Error('the accessibility bus is found through the session bus: keep sessionBus');
  const parts = [];
  const fbdir = framebuffer ? mkdtempSync(path.join(tmpdir(), 'tavik-fb-')) : null;
  const stopAll = async () => {
    for (const part of parts.reverse()) await (part.stop ? part.stop() : killGroup(part));
    if (fbdir) rmSync(fbdir, { recursive: true, force: true });
  };
  try {
    // -displayfd lets Xvfb pick a free number and tells us once it listens.
    const xvfb = spawnGroup(
      'Xvfb',
      ['-displayfd', '3', '-screen', '0', `${width}x${height}x${depth}`, '-nolisten', 'tcp', '-noreset', '+extension', 'RANDR',
        ...(fbdir ? ['-fbdir', fbdir] : [])],
      { stdio: ['ignore', 'pipe', 'pipe', 'pipe'] },
    );
    parts.push(xvfb);
    const number = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error(`Xvfb did not report a display within ${READY_MS} ms: ${xvfb.stderr.trim()}`)), READY_MS);
      xvfb.child.stdio[3].setEncoding('utf8');
      xvfb.child.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
      xvfb.exited.then((exit) => {
        clearTimeout(timer);
        reject(new Error(`Xvfb exited (${JSON.stringify(exit)}) before it was ready: ${xvfb.stderr.trim()}`));
      });
    });
    const display = `:${number}`;
    const env = { ...process.env, DISPLAY: display };
    delete env.WAYLAND_DISPLAY;
    delete env.XAUTHORITY;

    await waitFor(async () => (await run('xdpyinfo', [], { env, allowFailure: true, timeoutMs: 3000 })).code === 0, {
      timeoutMs: READY_MS,
      what: `X display ${display} to answer`,
    });

    if (sessionBus) {
      const bus = spawnGroup('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], { env });
      parts.push(bus);
      env.DBUS_SESSION_BUS_ADDRESS = await waitFor(() => bus.exit ? Promise.reject(new Error(`dbus-daemon exited: ${bus.stderr.trim()}`)) : bus.stdout.split('\n')[0].trim() || undefined, {
        timeoutMs: READY_MS,
        what: 'the session bus address',
      });
    }

    if (accessibilityBus) {
      // The launcher starts the bus and its registry, answers org.a11y.Bus on the session bus
      // and names the bus on the root window (AT_SPI_BUS), where toolkits look first.
      const a11y = spawnGroup(AT_SPI_LAUNCHER, ['--launch-immediately', '--a11y=1'], { env });
      parts.push(a11y);
      await waitFor(
        async () => {
          if (a11y.exit) throw new Error(`at-spi-bus-launcher exited: ${a11y.stderr.trim()}`);
          const { stdout } = await run('xprop', ['-root', 'AT_SPI_BUS'], { env, allowFailure: true });
          return /AT_SPI_BUS\(STRING\) = "unix:/.test(stdout);
        },
        { timeoutMs: READY_MS, what: 'the accessibility bus (AT_SPI_BUS on the root window)' },
      );
    }

    if (windowManager) {
      const name = windowManager === true ? 'openbox' : windowManager;
      const manager = WINDOW_MANAGERS[name];
      if (!manager) throw new Error(`no window manager called ${JSON.stringify(name)}: one of ${Object.keys(WINDOW_MANAGERS).join(', ')}`);
      let args = manager.args;
      if (manager.config) {
        const dir = mkdtempSync(path.join(tmpdir(), `tavik-${name}-`));
        parts.push({ stop: () => rmSync(dir, { recursive: true, force: true }) });
        const file = path.join(dir, 'config');
        writeFileSync(file, manager.config);
        args = args.map((arg) => (arg === 'CONFIG' ? file : arg));
      }
      const wm = spawnGroup(manager.command, args, { env });
      parts.push(wm);
      // A manager names itself on the root window once it manages the screen.
      await waitFor(
        async () => {
          if (wm.exit) throw new Error(`${manager.command} exited: ${wm.stderr.trim()}`);
          const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, allowFailure: true });
          return /window id # 0x/.test(stdout);
        },
        { timeoutMs: WM_READY_MS, what: `${manager.command} to manage the screen` },
      );
    }

    let cm = null;
    if (compositor) {
      cm = spawnGroup('xcompmgr', [], { env });
      parts.push(cm);
      // A compositor owns the _NET_WM_CM_S0 selection; xcompmgr takes it at once
      // or not at all, so a short look that it stays up is enough.
      await new Promise((resolve) => setTimeout(resolve, 300));
      if (cm.exit) throw new Error(`xcompmgr exited: ${cm.stderr.trim()}`);
    }

    const pixel = fbdir ? framebufferReader(path.join(fbdir, 'Xvfb_screen0')) : undefined;
    const stopCompositor = async () => {
      if (!cm) throw new Error('this display was started without a compositor');
      await killGroup(cm);
    };
    return { display, env, width, height, pixel, stop: stopAll, stopCompositor };
  } catch (error) {
    await stopAll();
    throw error;
  }
}

// One pixel of Xvfb's screen file, an XWD image: a header of big-endian
// 32-bit fields, the colour map, then rows of pixels in the header's byte order.
function framebufferReader(file) {
  const read = (at, length) => {
    const buffer = Buffer.alloc(length);
    const fd = openSync(file, 'r');
    try {
      readSync(fd, buffer, 0, length, at);
    } finally {
      closeSync(fd);
    }
    return buffer;
  };
  const header = read(0, 100);
  const field = (index) => header.readUInt32BE(index * 4);
  const [headerSize, bitsPerPixel, bytesPerLine, ncolors] = [field(0), field(11), field(12), field(19)];
  const lsbFirst = field(7) === 0;
  const masks = [field(14), field(15), field(16)];
  if (bitsPerPixel !== 32) throw new Error(`framebuffer: ${bitsPerPixel} bits per pixel, expected 32`);
  const start = headerSize + ncolors * 12;
  return (x, y) => {
    const bytes = read(start + y * bytesPerLine + x * 4, 4);
    const value = lsbFirst ? bytes.readUInt32LE(0) : bytes.readUInt32BE(0);
    const channel = (mask) => (value & mask) >>> (Math.clz32(1) - Math.clz32(mask & -mask));
    return `#${masks.map((m) => channel(m).toString(16).padStart(2, '0')).join('')}`;
  };
}
