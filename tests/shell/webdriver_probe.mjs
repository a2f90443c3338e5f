#!/usr/bin/env node
// Drives a test build through WebKitWebDriver over loopback: starts the
// driver, opens a session that launches the binary, finds the window whose
// page says it is `label`, evaluates a script there and prints the result.
//
//   node tests/shell/webdriver_probe.mjs [binary] [label] [script]
//
// Needs DISPLAY. The driver (and so the app) inherits this environment.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { existsSync } from 'node:fs';

const binary = process.argv[2] ?? 'build/release/tavik-test';
const label = process.argv[3] ?? 'main';
const script = process.argv[4] ?? 'return { href: location.href, label: window.__OV_SHELL__.label, title: document.title }';

function die(message) {
  console.error(`webdriver_probe: ${message}`);
  process.exit(1);
}

if (!process.env.DISPLAY) die('DISPLAY is not set');
if (!existsSync(binary)) die(`no binary at ${binary}`);
if (!existsSync('/usr/bin/WebKitWebDriver')) die('WebKitWebDriver is missing (package webkit2gtk-driver)');

const port = await new Promise((resolve, reject) => {
  const server = net.createServer();
  server.on('error', reject);
  server.listen(0, '127.0.0.1', () => {
    const { port: free } = server.address();
    server.close(() => resolve(free));
  });
});
const base = `http://127.0.0.1:${port}`;
console.log(`webdriver_probe: starting WebKitWebDriver on ${base}`);
const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'inherit', 'inherit'] });

async function wd(method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(json.value ?? json)}`);
  return json.value;
}

let session;
try {
  for (let i = 0; ; i++) {
    try { await wd('GET', '/status'); break; } catch (err) {
      if (i > 100) throw new Error(`driver did not answer: ${err.message}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  console.log(`webdriver_probe: launching ${binary}`);
  session = (await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
  })).sessionId;

  let found;
  for (let attempt = 0; attempt < 100 && !found; attempt++) {
    for (const handle of await wd('GET', `/session/${session}/window/handles`)) {
      await wd('POST', `/session/${session}/window`, { handle });
      const seen = await wd('POST', `/session/${session}/execute/sync`, {
        script: 'return window.__OV_SHELL__ ? window.__OV_SHELL__.label : null', args: [],
      });
      if (seen === label) { found = handle; break; }
    }
    if (!found) await new Promise((r) => setTimeout(r, 100));
  }
  if (!found) throw new Error(`no window labelled ${label}`);
  const value = await wd('POST', `/session/${session}/execute/sync`, { script, args: [] });
  console.log(JSON.stringify({ window: found, label, value }));
} catch (err) {
  console.error(`webdriver_probe: ${err.message}`);
  process.exitCode = 1;
} finally {
  // Ending the session ends the app the driver launched.
  if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
  driver.kill();
}
