// A small W3C WebDriver client for WebKitWebDriver over loopback, used to look
// inside the pages of the test build (build/release/tavik-test).
import { after, before } from 'node:test';
import { binaryPath, createProfile } from './app.mjs';
import { startDisplay } from './display.mjs';
import { freePort, spawnGroup, killGroup, waitFor } from './util.mjs';

// The key under which W3C wraps element references.
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecc';

// Starts WebKitWebDriver. The browser it launches inherits this environment,
// so pass the display's and the profile's variables here.
// Resolves to { url, process, stop() }.
export async function startDriver({ display, profile, env = {} } = {}) {
  const port = await freePort();
  const fullEnv = { ...(display ? display.env : process.env), ...(profile ? profile.env : {}), ...env };
  const driver = spawnGroup('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env: fullEnv });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(async () => {
    if (driver.exit) throw new Error(`WebKitWebDriver exited: ${driver.stderr.trim()}`);
    const response = await fetch(`${url}/status`);
    return response.ok;
  }, { timeoutMs: 10000, what: 'WebKitWebDriver to answer /status' });
  return { url, process: driver, stop: () => killGroup(driver) };
}

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path} → ${status} ${value?.error ?? ''}: ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.error = value?.error;
    this.value = value;
  }
}

async function call(base, method, path, body, timeoutMs = 30000) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = text ? JSON.parse(text) : {};
  } catch {
    throw new WebDriverError(method, path, response.status, { error: 'not JSON', message: text.slice(0, 500) });
  }
  if (!response.ok) throw new WebDriverError(method, path, response.status, parsed.value);
  return parsed.value;
}

// Opens a session that launches `binary` with `args`. Resolves to a Session.
export async function newSession(driver, { binary, args = [], timeoutMs = 60000 } = {}) {
  const value = await call(
    driver.url,
    'POST',
    '/session',
    { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } },
    timeoutMs,
  );
  return new Session(driver.url, value.sessionId, value.capabilities);
}

export class Session {
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
  }

  request(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  windowHandles() {
    return this.request('GET', '/window/handles');
  }

  currentWindow() {
    return this.request('GET', '/window');
  }

  switchTo(handle) {
    return this.request('POST', '/window', { handle });
  }

  title() {
    return this.request('GET', '/title');
  }

  url() {
    return this.request('GET', '/url');
  }

  // Runs `script` as a function body in the current window's page; `return` gives the result.
  execute(script, args = []) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  // The last argument the script receives is the callback that ends it.
  executeAsync(script, args = []) {
    return this.request('POST', '/execute/async', { script, args });
  }

  setTimeouts({ script, pageLoad, implicit } = {}) {
    return this.request('POST', '/timeouts', { script, pageLoad, implicit });
  }

  findElement(css) {
    return this.request('POST', '/element', { using: 'css selector', value: css });
  }

  // Switches to the window whose page reports the shell label `label`, waiting
  // for it to exist. Resolves to its handle.
  async switchToLabel(label, { timeoutMs = 20000 } = {}) {
    const seen = [];
    return waitFor(async () => {
      seen.length = 0;
      for (const handle of await this.windowHandles()) {
        await this.switchTo(handle);
        const found = await this.execute('return window.__OV_SHELL__ ? window.__OV_SHELL__.label : null');
        seen.push(`${handle}=${found}`);
        if (found === label) return handle;
      }
      return undefined;
    }, { timeoutMs, intervalMs: 200, what: `a window labelled "${label}"`, describe: async () => `windows: ${seen.join(', ') || 'none'}` });
  }

  async delete() {
    try {
      await call(this.base, 'DELETE', `/session/${this.id}`, undefined, 10000);
    } catch {
      // The application may already be gone.
    }
  }
}

// For a describe block: the test build on a display of its own with a fresh profile, driven
// through one session. The returned object is filled in before the block's own hooks run; what
// was started is stopped after it, even when the start failed half-way.
export function testBuildSession() {
  const run = {};
  before(async () => {
    const binary = binaryPath('tavik-test');
    run.display = await startDisplay();
    run.profile = createProfile();
    run.driver = await startDriver({ display: run.display, profile: run.profile });
    run.session = await newSession(run.driver, { binary });
  });
  after(async () => {
    await run.session?.delete();
    await run.driver?.stop();
    run.profile?.cleanup();
    await run.display?.stop();
  });
  return run;
}
