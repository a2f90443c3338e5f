// Launching the real executable under a private display with a fresh profile,
// and watching it: output, exit status, its windows.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot, spawnGroup, killGroup, sleep } from './util.mjs';

export const identifier = 'dev.orvane.tavik';

// build/release/<name>, or a clear failure that says how to build it.
export function binaryPath(name = 'tavik') {
  const file = process.env.TAVIK_E2E_BUILD ? path.join(process.env.TAVIK_E2E_BUILD, name) : path.join(repoRoot, 'build', 'release', name);
  if (!existsSync(file)) {
    throw new Error(`${file} does not exist: build it first (cmake --preset release && cmake --build --preset release)`);
  }
  return file;
}

// A fresh HOME and XDG tree in a temporary directory; the runtime directory is
// 0700 as a login session's would be. Launches that share a profile share the
// single-instance rendezvous and the application's files.
export function createProfile({ prefix = 'tavik-e2e-' } = {}) {
  const root = mkdtempSync(path.join(tmpdir(), prefix));
  const dirs = {
    root,
    home: path.join(root, 'home'),
    config: path.join(root, 'config'),
    data: path.join(root, 'data'),
    cache: path.join(root, 'cache'),
    runtime: path.join(root, 'runtime'),
  };
  for (const dir of [dirs.home, dirs.config, dirs.data, dirs.cache, dirs.runtime]) mkdirSync(dir, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  return {
    ...dirs,
    appConfigDir: path.join(dirs.config, identifier),
    appDataDir: path.join(dirs.data, identifier),
    env: {
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// A copy of the executable in a directory of its own, away from the source
// tree, so a test can show that nothing is read from beside it.
export function isolatedCopy(binary, profile) {
  const dir = path.join(profile.root, 'bin');
  mkdirSync(dir, { recursive: true });
  const copy = path.join(dir, path.basename(binary));
  copyFileSync(binary, copy);
  chmodSync(copy, 0o755);
  return copy;
}

// Starts the executable. Options:
//   display     the object from startDisplay() (its env gives DISPLAY and the bus)
//   profile     from createProfile(); required
//   binary      path of the executable (default build/release/tavik)
//   args        command-line arguments
//   cwd         working directory (default the profile's home)
//   env         extra variables, applied last; a value of undefined removes one
//   noDisplay   start with DISPLAY and WAYLAND_DISPLAY unset
//   hidePaths   directories to cover with an empty tmpfs in a private mount
//               namespace, so the process cannot read them (needs root)
//   bindFiles   [[source, target], ...]: files shown in place of others in a
//               private mount namespace (needs root)
// Resolves at once to an AppProcess:
//   pid, stdout, stderr (text so far), exit (null while running, then {code, signal}),
//   exited (a promise of the exit), waitExit({timeoutMs}), running(), stop().
export function launch({ display, profile, binary = binaryPath('tavik'), args = [], cwd, env = {}, noDisplay = false, hidePaths = [], bindFiles = [] } = {}) {
  if (!profile) throw new Error('launch needs a profile (createProfile())');
  if (!display && !noDisplay) throw new Error('launch needs a display (startDisplay()) unless noDisplay is set');
  const fullEnv = { ...(display ? display.env : process.env), ...profile.env };
  if (noDisplay) {
    delete fullEnv.DISPLAY;
    delete fullEnv.WAYLAND_DISPLAY;
  }
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined) delete fullEnv[name];
    else fullEnv[name] = value;
  }
  let command = binary;
  let commandArgs = args;
  if (hidePaths.length || bindFiles.length) {
    // unshare and sh both exec, so the pid we hold is the application's.
    const script = 'for p in "$@"; do [ "$p" = -- ] && break; mount -t tmpfs tavik-hidden "$p" || exit 97; shift; done; shift; ' +
      'while [ "$1" != -- ]; do mount --bind "$1" "$2" || exit 97; shift 2; done; shift; exec "$@"';
    command = 'unshare';
    commandArgs = ['--mount', '--propagation', 'private', '--', '/bin/sh', '-c', script, 'sh', ...hidePaths, '--', ...bindFiles.flat(), '--', binary, ...args];
  }
  const record = spawnGroup(command, commandArgs, { env: fullEnv, cwd: cwd ?? profile.home });
  const app = {
    binary,
    args,
    record,
    get pid() {
      return record.child.pid;
    },
    get stdout() {
      return record.stdout;
    },
    get stderr() {
      return record.stderr;
    },
    get exit() {
      return record.exit;
    },
    exited: record.exited,
    running() {
      return record.exit === null;
    },
    // The exit, or a failure that quotes what the process wrote.
    async waitExit({ timeoutMs = 10000 } = {}) {
      const timeout = sleep(timeoutMs).then(() => 'timeout');
      const outcome = await Promise.race([record.exited, timeout]);
      if (outcome === 'timeout') {
        throw new Error(`${path.basename(binary)} ${args.join(' ')} (pid ${record.child.pid}) still runs after ${timeoutMs} ms; stderr: ${record.stderr.trim() || '(empty)'}`);
      }
      return outcome;
    },
    async stop() {
      return killGroup(record);
    },
    describe() {
      return `pid ${record.child.pid}, exit ${JSON.stringify(record.exit)}, stderr: ${record.stderr.trim() || '(empty)'}`;
    },
  };
  return app;
}
