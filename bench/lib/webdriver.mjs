// A minimal W3C WebDriver client for WebKitWebDriver: just what the
// benchmark needs (session, window handles, script evaluation).
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class Driver {
  constructor(child, port) {
    this.child = child;
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
  }

  static async start(env) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    child.stderr.on('data', (d) => (log += d));
    const driver = new Driver(child, port);
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${driver.base}/status`);
        if (r.ok) return driver;
      } catch {}
      await new Promise((r) => setTimeout(r, 50));
    }
    child.kill();
    throw new Error(`WebKitWebDriver did not answer on port ${port}: ${log}`);
  }

  async call(method, path, body) {
    const r = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json().catch(() => ({}));
    if (!r.ok || (json.value && json.value.error)) {
      throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value ?? json).slice(0, 400)}`);
    }
    return json.value;
  }

  async newSession(binary, args = []) {
    const value = await this.call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
    return value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  handles() {
    return this.call('GET', this.s('/window/handles'));
  }

  switchTo(handle) {
    return this.call('POST', this.s('/window'), { handle });
  }

  rect() {
    return this.call('GET', this.s('/window/rect'));
  }

  run(script, args = []) {
    return this.call('POST', this.s('/execute/sync'), { script, args });
  }

  runAsync(script, args = []) {
    return this.call('POST', this.s('/execute/async'), { script, args });
  }

  async quit() {
    if (this.session) await this.call('DELETE', this.s('')).catch(() => {});
    this.session = null;
    this.child.kill('SIGTERM');
  }
}
