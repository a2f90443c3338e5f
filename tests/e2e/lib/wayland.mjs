// Wayland sessions for end-to-end tests: GNOME's compositor run headless as
// the display server, with XWayland for the app's X11 windows, a private
// session bus and runtime directory, and input sent through the compositor
// itself (its RemoteDesktop API), never XTEST: XTEST reaches the X server
// behind the compositor's back, past the decisions a user's input meets.
import { chmodSync, chownSync, copyFileSync, cpSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot, spawnGroup, killGroup, run, waitFor } from './util.mjs';

const READY_MS = 30000;
const REMOTE_INPUT = path.join(repoRoot, 'tests', 'e2e', 'lib', 'remote_input.py');
const INPUT_SHAPE = path.join(repoRoot, 'tests', 'e2e', 'lib', 'input_shape.py');

// Keysyms the suites press.
export const KEYSYM = { Alt_L: 0xffe9, Super_L: 0xffeb, Super_R: 0xffec, Alt_R: 0xffea, Escape: 0xff1b };
export const CHORD = [KEYSYM.Alt_L, KEYSYM.Super_L];

// The shared folder of X sockets, as a display manager leaves it: XWayland's
// starters refuse one that is not world-writable and sticky, and mutter,
// creating it itself, leaves it 1755 under the usual umask. Only a folder of
// ours is mended; one of somebody else's is left to its owner.
const X11_SOCKETS = '/tmp/.X11-unix';
function ensureX11SocketFolder() {
  if (!existsSync(X11_SOCKETS)) mkdirSync(X11_SOCKETS);
  const { mode, uid } = lstatSync(X11_SOCKETS);
  if ((mode & 0o7777) !== 0o1777 && uid === process.getuid()) chmodSync(X11_SOCKETS, 0o1777);
}

// A private session bus in a private runtime directory; resolves to
// { env, runtime, stop() }.
async function startSessionBus(extraEnv) {
  ensureX11SocketFolder();
  const runtime = mkdtempSync(path.join(tmpdir(), 'tavik-wl-'));
  chmodSync(runtime, 0o700);
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, ...extraEnv };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS']) delete env[name];
  const bus = spawnGroup('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], { env });
  try {
    env.DBUS_SESSION_BUS_ADDRESS = await waitFor(
      () => (bus.exit ? Promise.reject(new Error(`dbus-daemon exited: ${bus.stderr.trim()}`)) : bus.stdout.split('\n')[0].trim() || undefined),
      { timeoutMs: READY_MS, what: 'the session bus address' },
    );
  } catch (error) {
    await killGroup(bus);
    rmSync(runtime, { recursive: true, force: true });
    throw error;
  }
  return {
    env,
    runtime,
    async stop() {
      await killGroup(bus);
      // The document portal, started on demand on this bus, may still hold
      // its FUSE mount at doc/: a directory no unlink removes.
      await run('fusermount3', ['-u', '-z', path.join(runtime, 'doc')], { allowFailure: true });
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}

// mutter --wayland --headless with one virtual monitor. Resolves to
// { display, env, width, height, input, compositor, stop() }: `env` is what a
// client of the session gets (DISPLAY and XAUTHORITY of XWayland, WAYLAND_DISPLAY,
// the bus); `input` is a RemoteDesktop session (see remoteInput).
export async function startGnomeWayland({ width = 1920, height = 1080 } = {}) {
  const session = await startSessionBus({ XDG_CURRENT_DESKTOP: 'GNOME', XDG_SESSION_TYPE: 'wayland' });
  const parts = [];
  const stopAll = async () => {
    for (const part of parts.reverse()) await (part.stop ? part.stop() : killGroup(part));
    await session.stop();
  };
  try {
    const socket = `wayland-tavik-${process.pid}-${Date.now() % 100000}`;
    const mutter = spawnGroup('mutter', ['--wayland', '--headless', '--virtual-monitor', `${width}x${height}`, `--wayland-display=${socket}`], {
      env: session.env,
    });
    parts.push(mutter);
    const env = await xwaylandOf(mutter, 'mutter', session, socket);
    const input = await remoteInput(env);
    parts.push(input);
    return { display: env.DISPLAY, env, width, height, input, compositor: mutter, stop: stopAll };
  } catch (error) {
    await stopAll();
    throw error;
  }
}

// The X display of the XWayland that a mutter-based compositor started:
// the client environment of the session, once that display answers.
async function xwaylandOf(compositor, name, session, socket) {
  const display = await waitFor(
    () => {
      if (compositor.exit) throw new Error(`${name} exited ${JSON.stringify(compositor.exit)}: ${compositor.stderr.trim().slice(-3000)}`);
      return /Using public X11 display (:\d+)/.exec(compositor.stderr + compositor.stdout)?.[1];
    },
    { timeoutMs: READY_MS, what: `${name} to start XWayland` },
  );
  const auth = readdirSync(session.runtime).find((file) => file.startsWith('.mutter-Xwaylandauth.'));
  if (!auth) throw new Error(`${name} left no XWayland authority file in ${session.runtime}`);
  const env = { ...session.env, DISPLAY: display, XAUTHORITY: path.join(session.runtime, auth), WAYLAND_DISPLAY: socket };
  await waitFor(async () => (await run('xdpyinfo', [], { env, allowFailure: true, timeoutMs: 5000 })).code === 0, {
    timeoutMs: READY_MS,
    what: `XWayland ${display} to answer`,
  });
  return env;
}

export const EXTENSION_UUID = 'tavik@orvane.dev';

// The companion extension as the build assembled it for GNOME Shell 43.
export function builtExtension() {
  const build = process.env.TAVIK_E2E_BUILD ?? path.join(repoRoot, 'build', 'release');
  const dir = path.join(build, 'extension', '43', EXTENSION_UUID);
  if (!existsSync(path.join(dir, 'metadata.json'))) throw new Error(`${dir} is missing: build first`);
  return dir;
}

// GNOME Shell 43 run headless as the Wayland compositor, as a user's session
// has it: its own home and settings, the companion extension installed in
// that home (`extension`) and turned on (`enabled`), a private system bus
// (the shell wants one) and, where a systemd seat folder exists without
// logind, a mount namespace that hides it (the shell would die in its login
// manager otherwise). The shell starts in the overview; a press of Escape
// closes it, as a user's first key would. Resolves to { display, env, width,
// height, input, shell, gnome(args) (a gnome-extensions command), stop() }.
export async function startGnomeShell({ width = 1920, height = 1080, extension = true, enabled = true } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), 'tavik-gnome-'));
  const dirs = { HOME: path.join(home, 'home'), XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  const session = await startSessionBus({ ...dirs, XDG_CURRENT_DESKTOP: 'GNOME', XDG_SESSION_TYPE: 'wayland' });
  const parts = [];
  const stopAll = async () => {
    for (const part of parts.reverse()) await (part.stop ? part.stop() : killGroup(part));
    await session.stop();
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const system = spawnGroup('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=unix:path=${path.join(session.runtime, 'system_bus')}`, '--print-address=1'], { env: session.env });
    parts.push(system);
    const systemAddress = await waitFor(
      () => (system.exit ? Promise.reject(new Error(`the system bus exited: ${system.stderr.trim()}`)) : system.stdout.split('\n')[0].trim() || undefined),
      { timeoutMs: READY_MS, what: 'the private system bus' },
    );
    const shellEnv = { ...session.env, DBUS_SYSTEM_BUS_ADDRESS: systemAddress };
    if (extension) cpSync(builtExtension(), path.join(dirs.XDG_DATA_HOME, 'gnome-shell', 'extensions', EXTENSION_UUID), { recursive: true });
    const gsettings = (key, value) => run('gsettings', ['set', 'org.gnome.shell', key, value], { env: shellEnv });
    await gsettings('disable-user-extensions', 'false');
    await gsettings('enabled-extensions', enabled ? `['${EXTENSION_UUID}']` : '[]');
    const socket = `wayland-tavik-gs-${process.pid}-${Date.now() % 100000}`;
    const args = ['--headless', '--wayland', '--virtual-monitor', `${width}x${height}`, `--wayland-display=${socket}`];
    const shell = existsSync('/run/systemd/seats')
      ? spawnGroup('unshare', ['--mount', '--propagation', 'private', '--', '/bin/sh', '-c', 'mount -t tmpfs tavik-no-seats /run/systemd && exec gnome-shell "$@"', 'sh', ...args], { env: shellEnv })
      : spawnGroup('gnome-shell', args, { env: shellEnv });
    parts.push(shell);
    const env = await xwaylandOf(shell, 'gnome-shell', session, socket);
    // The shell's D-Bus interface comes up after XWayland: the extensions are loaded by then.
    await waitFor(async () => (await run('gdbus', ['call', '--session', '--dest', 'org.gnome.Shell', '--object-path', '/org/gnome/Shell',
      '--method', 'org.gnome.Shell.Extensions.ListExtensions'], { env, allowFailure: true })).code === 0, {
      timeoutMs: READY_MS, what: 'GNOME Shell on the session bus', describe: async () => shell.stderr.slice(-3000),
    });
    const input = await remoteInput(env, { park: 'bottom-right', width, height });
    parts.push(input);
    await input.key(KEYSYM.Escape, true);
    await input.key(KEYSYM.Escape, false);
    const gnome = (commandArgs) => run('gnome-extensions', commandArgs, { env });
    return { display: env.DISPLAY, env, width, height, input, shell, gnome, stop: stopAll };
  } catch (error) {
    await stopAll();
    throw error;
  }
}

// The compositor's input: resolves to { key(keysym, pressed), moveTo(x, y),
// moveBy(dx, dy), button(pressed), hold(keysyms), release(keysyms), clickAt(point), stop() }.
// Every call resolves once mutter has taken the event.
// `park`: the corner a moveTo starts from. GNOME Shell's hot corner is the
// top-left one: a pointer parked there opens the overview.
export async function remoteInput(env, { park = 'top-left', width = 1920, height = 1080 } = {}) {
  // Debian's Python, the one with Debian's GObject bindings.
  const helper = spawnGroup('/usr/bin/python3', [REMOTE_INPUT], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let answered = 0;
  const answers = () => helper.stdout.split('\n').filter((line) => line === 'ok' || line.startsWith('error'));
  await waitFor(
    () => {
      if (helper.exit) throw new Error(`remote_input.py exited: ${helper.stderr.trim()}`);
      return helper.stdout.startsWith('ready');
    },
    { timeoutMs: READY_MS, what: 'a RemoteDesktop session of mutter' },
  );
  const send = async (command) => {
    const want = ++answered;
    helper.child.stdin.write(`${command}\n`);
    const answer = await waitFor(
      () => {
        if (helper.exit) throw new Error(`remote_input.py exited: ${helper.stderr.trim()}`);
        return answers()[want - 1];
      },
      { timeoutMs: 15000, intervalMs: 5, what: `mutter to take "${command}"` },
    );
    if (answer !== 'ok') throw new Error(`mutter refused "${command}": ${answer}`);
  };
  const input = {
    key: (keysym, pressed) => send(`key ${keysym} ${pressed ? 1 : 0}`),
    // Motion is relative and not accelerated: a large move parks the pointer
    // in a corner, from where the point is exact.
    async moveTo(x, y) {
      if (park === 'top-left') {
        await input.moveBy(-100000, -100000);
        await input.moveBy(x, y);
      } else {
        await input.moveBy(100000, 100000);
        await input.moveBy(x - (width - 1), y - (height - 1));
      }
    },
    moveBy: (dx, dy) => send(`move ${dx} ${dy}`),
    button: (pressed) => send(`button ${pressed ? 1 : 0}`),
    async hold(keysyms = CHORD) {
      for (const keysym of keysyms) await input.key(keysym, true);
    },
    async release(keysyms = CHORD) {
      for (const keysym of [...keysyms].reverse()) await input.key(keysym, false);
    },
    async clickAt(point) {
      await input.moveTo(point.x, point.y);
      await input.button(true);
      await input.button(false);
    },
    async stop() {
      helper.child.stdin.end();
      await killGroup(helper);
    },
  };
  return input;
}

// Whether the X server is XWayland: its outputs are named XWAYLAND<n>.
export async function isXWayland(env) {
  const { stdout } = await run('xrandr', ['--listmonitors'], { env });
  return /\bXWAYLAND\d+\b/.test(stdout);
}

// sway headless (wlroots) with XWayland. sway refuses to run as root, so as
// root it runs as `nobody` and lets root's X clients in (xhost); it gets no
// session bus (a bus of root's would refuse it), the clients get a private
// one. Its headless backend has no pointer device: clicks cannot be sent;
// keys can, with wtype. Resolves to { display, env, width, height, swaymsg(args), stop() }.
export async function startSway({ width = 1920, height = 1080 } = {}) {
  const session = await startSessionBus({ XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'sway' });
  const parts = [];
  // sway's own runtime directory: the user it runs as must own it.
  const home = mkdtempSync(path.join(tmpdir(), 'tavik-sway-'));
  const stopAll = async () => {
    for (const part of parts.reverse()) await killGroup(part);
    await session.stop();
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const asRoot = process.getuid() === 0;
    const config = path.join(home, 'config');
    writeFileSync(config, `xwayland enable\noutput HEADLESS-1 resolution ${width}x${height}\n`);
    if (asRoot) chownSync(home, 65534, 65534);
    const swayEnv = { PATH: process.env.PATH, HOME: home, XDG_RUNTIME_DIR: home, WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman' };
    const command = asRoot ? ['setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'sway', '-c', config]] : ['sway', ['-c', config]];
    const sway = spawnGroup(command[0], command[1], { env: swayEnv });
    parts.push(sway);
    const ipc = await waitFor(
      () => {
        if (sway.exit) throw new Error(`sway exited ${JSON.stringify(sway.exit)}: ${sway.stderr.trim().slice(-2000)}`);
        return readdirSync(home).find((name) => name.startsWith('sway-ipc.'));
      },
      { timeoutMs: READY_MS, what: 'sway to listen' },
    );
    const socket = readdirSync(home).find((name) => /^wayland-\d+$/.test(name));
    const env = { ...session.env, SWAYSOCK: path.join(home, ipc), WAYLAND_DISPLAY: path.join(home, socket) };
    const swaymsg = (args) => run('swaymsg', args, { env });
    // XWayland starts on first use; sway's own children learn its display.
    const told = path.join(home, 'display');
    await swaymsg(['exec', `${asRoot ? 'xhost +si:localuser:root >/dev/null && ' : ''}echo "$DISPLAY" > ${told}.new && mv ${told}.new ${told}`]);
    const display = await waitFor(() => (existsSync(told) ? readFileSync(told, 'utf8').trim() || undefined : undefined), {
      timeoutMs: READY_MS,
      what: 'sway to start XWayland',
    });
    env.DISPLAY = display;
    await waitFor(async () => (await run('xdpyinfo', [], { env, allowFailure: true, timeoutMs: 5000 })).code === 0, {
      timeoutMs: READY_MS,
      what: `XWayland ${display} to answer`,
    });
    return { display, env, width, height, swaymsg, stop: stopAll };
  } catch (error) {
    await stopAll();
    throw error;
  }
}

// Whether an X window's input shape takes a press at its centre. The
// circle's takes none there at rest (under XWayland it may keep one corner
// pixel) and all while summoned, so this tells a summons where no screenshot
// can (XWayland shows no composited picture).
export async function takesMouse(env, id) {
  const { stdout } = await run('/usr/bin/python3', [INPUT_SHAPE, String(id)], { env });
  return Number(stdout.trim()) > 0;
}

// Whether the X window is override-redirect: a window no manager handles.
export async function isOverrideRedirect(env, id) {
  const { stdout } = await run('xwininfo', ['-all', '-id', String(id)], { env });
  return /Override Redirect State: yes/.test(stdout);
}

const KDE_PORTAL = '/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde';
const PORTAL = '/usr/libexec/xdg-desktop-portal';

// KDE's compositor run headless (`kwin_wayland --virtual`) with XWayland, and
// the real desktop portal with KDE's backend on a private session bus.
// Debian ships kwin_wayland with a file capability (cap_sys_resource) that a
// process without it in its bounding set cannot exec (EPERM), as in many
// containers; a copy without the capability runs the same. Resolves to
// { display, env, portalLog(), stop() }.
export async function startKdeWayland({ width = 1920, height = 1080 } = {}) {
  const session = await startSessionBus({ XDG_CURRENT_DESKTOP: 'KDE', XDG_SESSION_TYPE: 'wayland', KDE_FULL_SESSION: 'true' });
  const parts = [];
  const stopAll = async () => {
    for (const part of parts.reverse()) await killGroup(part);
    await session.stop();
  };
  try {
    const kwin = path.join(session.runtime, 'kwin_wayland');
    copyFileSync('/usr/bin/kwin_wayland', kwin);
    chmodSync(kwin, 0o755);
    const socket = `wayland-tavik-kde-${process.pid}`;
    const told = path.join(session.runtime, 'display');
    // kwin tells the programs it starts where its XWayland is.
    const teller = path.join(session.runtime, 'tell-display');
    writeFileSync(teller, `#!/bin/sh\necho "$DISPLAY $XAUTHORITY" > ${told}.new && mv ${told}.new ${told}\n`, { mode: 0o755 });
    const compositor = spawnGroup(kwin, ['--virtual', '--xwayland', '--socket', socket, '--width', String(width), '--height', String(height), teller],
      { env: session.env });
    parts.push(compositor);
    const [display, xauthority] = await waitFor(() => {
      if (compositor.exit) throw new Error(`kwin_wayland exited ${JSON.stringify(compositor.exit)}: ${compositor.stderr.trim().slice(-2000)}`);
      return existsSync(told) ? readFileSync(told, 'utf8').trim().split(' ') : undefined;
    }, { timeoutMs: READY_MS, what: 'kwin_wayland to start XWayland' });
    const env = { ...session.env, DISPLAY: display, WAYLAND_DISPLAY: socket, QT_QPA_PLATFORM: 'wayland' };
    if (xauthority) env.XAUTHORITY = xauthority;
    const backend = spawnGroup(KDE_PORTAL, [], { env });
    parts.push(backend);
    await waitFor(async () => {
      if (backend.exit) throw new Error(`xdg-desktop-portal-kde exited: ${backend.stderr.trim().slice(-2000)}`);
      const { code } = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetNameOwner', 'string:org.freedesktop.impl.portal.desktop.kde'], { env, allowFailure: true });
      return code === 0;
    }, { timeoutMs: READY_MS, what: "KDE's portal backend on the bus" });
    const portal = spawnGroup(PORTAL, ['--verbose'], { env });
    parts.push(portal);
    await waitFor(() => {
      if (portal.exit) throw new Error(`xdg-desktop-portal exited: ${portal.stderr.trim().slice(-2000)}`);
      return /providing portal org\.freedesktop\.portal\.GlobalShortcuts/.test(portal.stderr + portal.stdout);
    }, { timeoutMs: READY_MS, what: 'xdg-desktop-portal to offer global shortcuts' });
    return { display, env, width, height, portalLog: () => backend.stderr + backend.stdout, stop: stopAll };
  } catch (error) {
    await stopAll();
    throw error;
  }
}
