// A desktop's settings daemon on a test display: xsettingsd serving a file of the test's own, as
// a settings panel changes it while the app runs.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { binaryPath, createProfile } from './app.mjs';
import { startDisplay } from './display.mjs';
import { killGroup, spawnGroup, waitFor } from './util.mjs';
import { newSession, startDriver } from './webdriver.mjs';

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

// The test build on a display of its own, whose settings daemon serves `text` from before the app
// starts, as on a desktop. `start()` fills in `settings`, `session` and both pages' `handles`;
// `stop()` takes down what was started, also after a start that failed half-way.
export function underSettings(text) {
  const it = { handles: {} };
  it.start = async () => {
    it.display = await startDisplay();
    it.profile = createProfile();
    it.settings = await startSettingsDaemon(it.display.env, path.join(it.profile.root, 'xsettingsd.conf'), text);
    it.driver = await startDriver({ display: it.display, profile: it.profile });
    it.session = await newSession(it.driver, { binary: binaryPath('tavik-test') });
    it.handles.main = await it.session.switchToLabel('main');
    it.handles.circle = await it.session.switchToLabel('circle');
  };
  it.stop = async () => {
    await it.session?.delete();
    await it.driver?.stop();
    await it.settings?.stop();
    it.profile?.cleanup();
    await it.display?.stop();
  };
  return it;
}
