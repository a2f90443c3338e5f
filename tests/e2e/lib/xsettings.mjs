// A desktop's settings daemon on a test display: xsettingsd serving a file of the test's own, as
// a settings panel changes it while the app runs.
import { writeFileSync } from 'node:fs';
import { killGroup, spawnGroup, waitFor } from './util.mjs';

// Resolves once the daemon owns the screen's XSETTINGS selection (so an app started next reads
// `text` at once) to { change(text), stop() }. `change` rewrites the file and tells the daemon.
export async function startSettingsDaemon(env, file, text) {
  writeFileSync(file, text);
  const daemon = spawnGroup('xsettingsd', ['-c', file], { env });
  await waitFor(
    () => {
      if (daemon.exit) throw new Error(`xsettingsd exited: ${daemon.stderr.trim()}`);
      return daemon.stderr.includes('Took ownership of selection');
    },
    { timeoutMs: 10000, what: 'xsettingsd to own the XSETTINGS selection', describe: () => daemon.stderr.trim() },
  );
  return {
    change(next) {
      writeFileSync(file, next);
      process.kill(daemon.child.pid, 'SIGHUP');
    },
    stop: () => killGroup(daemon),
  };
}
