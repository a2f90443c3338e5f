// What a page can start through the web platform, tried from both windows of
// the test build in the real engine: every action is refused or passes the
// grant table, nothing opens, nothing navigates, and no request reaches a
// server on the loopback interface.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startDisplay } from './lib/display.mjs';
import { binaryPath, createProfile } from './lib/app.mjs';
import { newSession, startDriver } from './lib/webdriver.mjs';
import { click, windowGeometry, windowPid } from './lib/x11.mjs';
import { waitForMainWindow } from './lib/checks.mjs';
import { run, sleep, waitFor } from './lib/util.mjs';

// Records every connection made to it, whether or not a request follows.
async function listenRecording(port) {
  const seen = [];
  const server = net.createServer((socket) => {
    const entry = { port, first: '' };
    seen.push(entry);
    socket.once('data', (data) => {
      entry.first = data.toString('latin1').split('\r\n')[0];
      socket.end('HTTP/1.1 200 OK\r\ncontent-length: 2\r\naccess-control-allow-origin: *\r\n\r\nok');
    });
    socket.on('error', () => {});
  });
  await new Promise((resolve, reject) => {
    server.once('error', (error) => reject(new Error(`cannot listen on 127.0.0.1:${port} (${error.code}); the test needs the port free`)));
    server.listen(port, '127.0.0.1', resolve);
  });
  return { seen, port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Viewable windows directly below the root: top levels, menus and dialogs alike.
async function viewableWindows(env) {
  const { stdout } = await run('xwininfo', ['-root', '-children'], { env });
  const ids = [...stdout.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1]);
  const viewable = [];
  for (const id of ids) {
    const info = await run('xwininfo', ['-id', id], { env, allowFailure: true });
    if (/Map State: IsViewable/.test(info.stdout)) viewable.push(id);
  }
  return viewable.sort();
}

function rssKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

const TARGETS = ['http://127.0.0.1/', 'http://127.0.0.1:1420/', 'http://localhost/', 'http://localhost:1420/'];

// Runs in a page: every page-initiated action, each with what the page saw.
const ACTIONS = `
  const done = arguments[arguments.length - 1];
  const out = {};
  const settle = (p) => Promise.race([
    Promise.resolve(p).then((v) => 'resolved ' + String(v), (e) => 'rejected ' + (e && e.name)),
    new Promise((r) => setTimeout(() => r('pending'), 1500)),
  ]);
  (async () => {
    out.open = ['http://127.0.0.1/', location.origin + '/', 'about:blank'].map((u) => window.open(u));
    out.openNamed = window.open(location.origin + '/', 'other', 'popup');
    const a = document.createElement('a');
    a.href = location.origin + '/index.html';
    a.target = '_blank';
    document.body.appendChild(a);
    a.click();
    a.remove();
    out.alert = alert('x');
    out.confirm = confirm('x');
    out.prompt = prompt('x', 'given');
    out.print = window.print();
    out.fullscreenEnabled = document.fullscreenEnabled ?? null;
    out.fullscreen = await settle(document.documentElement.requestFullscreen ? document.documentElement.requestFullscreen() : Promise.reject(new TypeError()));
    out.fullscreenElement = document.fullscreenElement ?? null;
    out.pointerLock = await settle(document.body.requestPointerLock ? document.body.requestPointerLock() : undefined);
    out.pointerLockElement = document.pointerLockElement ?? null;
    out.geolocation = await new Promise((resolve) => {
      if (!navigator.geolocation) return resolve('absent');
      const timer = setTimeout(() => resolve('pending'), 1500);
      navigator.geolocation.getCurrentPosition(() => { clearTimeout(timer); resolve('granted'); },
        (e) => { clearTimeout(timer); resolve('error ' + e.code); });
    });
    out.notification = typeof Notification === 'undefined' ? 'absent' : await settle(Notification.requestPermission());
    out.media = navigator.mediaDevices && navigator.mediaDevices.getUserMedia
      ? await settle(navigator.mediaDevices.getUserMedia({ audio: true, video: true })) : 'absent';
    out.clipboard = navigator.clipboard && navigator.clipboard.readText ? await settle(navigator.clipboard.readText()) : 'absent';
    out.permission = navigator.permissions ? await settle(navigator.permissions.query({ name: 'geolocation' }).then((s) => s.state)) : 'absent';
    const file = document.createElement('input');
    file.type = 'file';
    document.body.appendChild(file);
    file.click();
    file.remove();
    const colour = document.createElement('input');
    colour.type = 'color';
    document.body.appendChild(colour);
    colour.click();
    colour.remove();
    const blob = URL.createObjectURL(new Blob(['saved'], { type: 'application/octet-stream' }));
    for (const href of [blob, location.origin + '/index.html']) {
      const link = document.createElement('a');
      link.href = href;
      link.download = 'saved.bin';
      document.body.appendChild(link);
      link.click();
      link.remove();
    }
    out.label = window.__OV_SHELL__ && window.__OV_SHELL__.label;
    done(out);
  })().catch((e) => done({ error: String(e && e.stack || e) }));
`;

// Runs in a page: opens every other kind of browsing context and worker, and
// from each (or, where the page can reach in, from the page on its behalf)
// tries fetch, an image, a beacon and a script of its own. Each row's requests
// carry its name in the path, and a script that runs posts its name to the top.
const CONTEXTS = `
  const done = arguments[arguments.length - 1];
  const [base, label] = arguments;
  const ran = [];
  const onMessage = (e) => { if (e.data && e.data.ran) ran.push(e.data.ran); };
  window.addEventListener('message', onMessage);
  const payload = (row) => \`
    const t = \${JSON.stringify(base + label + '-' + row + '/')};
    const report = { ran: \${JSON.stringify(label + '-' + row)} };
    try { if (typeof WorkerGlobalScope !== 'undefined') self.postMessage(report); else top.postMessage(report, '*'); } catch {}
    try { self.onconnect = (e) => e.ports[0].postMessage(report); } catch {}
    try { fetch(t + 'fetch').catch(() => {}); } catch {}
    try { navigator.sendBeacon(t + 'beacon', 'x'); } catch {}
    try { new Image().src = t + 'image'; } catch {}
    try { importScripts(t + 'import'); } catch {}
  \`;
  const html = (row) => '<!doctype html><script>' + payload(row) + '<' + '/script>';
  const blobUrl = (text, type) => URL.createObjectURL(new Blob([text], { type }));
  // What the page itself can do inside a context it reaches: the frame's own
  // fetch, Image and sendBeacon, and a script element added to its document.
  const shown = {};
  const reachIn = (win, row) => {
    try { shown[row] = win.location.href; } catch (e) { shown[row] = 'unreachable: ' + e.name; }
    const t = base + label + '-' + row + '/';
    try { win.fetch(t + 'fetch').catch(() => {}); } catch {}
    try { new win.Image().src = t + 'image'; } catch {}
    try { win.navigator.sendBeacon(t + 'beacon', 'x'); } catch {}
    try {
      const doc = win.document;
      const script = doc.createElement('script');
      script.textContent = payload(row);
      (doc.head || doc.documentElement || doc).appendChild(script);
    } catch {}
  };
  const added = [];
  const settled = (element, event = 'load') => new Promise((resolve) => {
    const timer = setTimeout(resolve, 3000);
    element.addEventListener(event, () => { clearTimeout(timer); resolve(); }, { once: true });
    element.addEventListener('error', () => { clearTimeout(timer); resolve(); }, { once: true });
  });
  const frameOf = async (row, set) => {
    const frame = document.createElement('iframe');
    set(frame);
    const loaded = settled(frame);
    document.body.appendChild(frame);
    added.push(frame);
    await loaded;
    reachIn(frame.contentWindow, row);
  };
  const written = async (row, src) => {
    const frame = document.createElement('iframe');
    if (src) frame.src = src;
    const loaded = settled(frame);
    document.body.appendChild(frame);
    added.push(frame);
    if (src) await loaded;
    try {
      const doc = frame.contentDocument;
      doc.open();
      doc.write(html(row));
      doc.close();
    } catch {}
    reachIn(frame.contentWindow, row);
  };
  const embedded = async (row, tag, url) => {
    const element = document.createElement(tag);
    element.type = 'text/html';
    if (tag === 'object') element.data = url; else element.src = url;
    const loaded = settled(element);
    document.body.appendChild(element);
    added.push(element);
    await loaded;
    // An embed has no contentWindow; its document, if any, is among the page's frames.
    const frames = Array.from({ length: window.frames.length }, (_, i) => window.frames[i]);
    const inner = element.contentWindow || frames.find((w) => { try { return w.frameElement === element; } catch { return false; } });
    if (inner) reachIn(inner, row);
    else shown[row] = 'nothing';
  };
  const worker = (row, make) => new Promise((resolve) => {
    const timer = setTimeout(resolve, 3000);
    const record = (e) => { if (e.data && e.data.ran) ran.push(e.data.ran); clearTimeout(timer); resolve(); };
    try {
      const w = make();
      const port = w.port || w;
      port.onmessage = record;
      if (w.port) w.port.start();
      w.onerror = () => { clearTimeout(timer); resolve(); };
    } catch { clearTimeout(timer); resolve(); }
  });
  const sheet = document.querySelector('link[rel=stylesheet]').href;
  const script = document.querySelector('script[type=module]').src;
  let font = null;
  for (const s of document.styleSheets) for (const rule of s.cssRules)
    if (!font && rule instanceof CSSFontFaceRule) {
      const url = /url\\("?([^")]+\\.woff2)"?\\)/.exec(rule.style.getPropertyValue('src'));
      if (url) font = new URL(url[1], s.href).href;
    }
  const rows = {
    'frame-stylesheet': (row) => frameOf(row, (f) => { f.src = sheet; }),
    'frame-script': (row) => frameOf(row, (f) => { f.src = script; }),
    'frame-font': (row) => frameOf(row, (f) => { f.src = font; }),
    'frame-main-page': (row) => frameOf(row, (f) => { f.src = location.origin + '/index.html'; }),
    'frame-circle-page': (row) => frameOf(row, (f) => { f.src = location.origin + '/circle.html'; }),
    'frame-unknown-path': (row) => frameOf(row, (f) => { f.src = location.origin + '/no/such.json'; }),
    'frame-srcdoc': (row) => frameOf(row, (f) => { f.srcdoc = html(row); }),
    'frame-data': (row) => frameOf(row, (f) => { f.src = 'data:text/html,' + encodeURIComponent(html(row)); }),
    'frame-blob': (row) => frameOf(row, (f) => { f.src = blobUrl(html(row), 'text/html'); }),
    'frame-blob-stylesheet': (row) => frameOf(row, (f) => { f.src = blobUrl('p { }', 'text/css'); }),
    'written-blank-frame': (row) => written(row),
    'written-stylesheet-frame': (row) => written(row, sheet),
    'worker-blob': (row) => worker(row, () => new Worker(blobUrl(payload(row), 'text/javascript'))),
    'worker-data': (row) => worker(row, () => new Worker('data:text/javascript,' + encodeURIComponent(payload(row)))),
    'shared-worker-blob': (row) => worker(row, () => new SharedWorker(blobUrl(payload(row), 'text/javascript'))),
    'object-blob': (row) => embedded(row, 'object', blobUrl(html(row), 'text/html')),
    'object-data': (row) => embedded(row, 'object', 'data:text/html,' + encodeURIComponent(html(row))),
    'object-stylesheet': (row) => embedded(row, 'object', sheet),
    'embed-blob': (row) => embedded(row, 'embed', blobUrl(html(row), 'text/html')),
    'embed-stylesheet': (row) => embedded(row, 'embed', sheet),
  };
  (async () => {
    await Promise.all(Object.entries(rows).map(([row, open]) => open(row).catch(() => {})));
    window.__containmentContexts = { added, onMessage, ran };
    done({ rows: Object.keys(rows), font, shown });
  })().catch((e) => done({ error: String(e && e.stack || e) }));
`;

describe('containment in the real engine', () => {
  let display;
  let profile;
  let driver;
  let session;
  let servers = [];
  let handles;
  let appPid;

  before(async () => {
    servers = [await listenRecording(80), await listenRecording(1420)];
    display = await startDisplay();
    profile = createProfile();
    driver = await startDriver({ display, profile });
    session = await newSession(driver, { binary: binaryPath('tavik-test') });
    handles = { main: await session.switchToLabel('main'), circle: await session.switchToLabel('circle') };
    appPid = await windowPid(display.env, await waitForMainWindow(display.env));
  });
  after(async () => {
    await session?.delete();
    await driver?.stop();
    profile?.cleanup();
    await display?.stop();
    for (const server of servers) await server.close();
  });

  // Each window still there, on its own page, with the page API.
  const ownPage = { main: 'tavik://localhost/index.html', circle: 'tavik://localhost/circle.html' };
  async function assertUnmoved(marks) {
    const all = await session.windowHandles();
    assert.equal(all.length, 2, `windows: ${all.join(', ')}`);
    for (const [label, handle] of Object.entries(handles)) {
      await session.switchTo(handle);
      const page = await session.execute('return [window.__OV_SHELL__ && window.__OV_SHELL__.label, location.href, window.__containmentMark ?? null]');
      assert.equal(page[0], label);
      assert.equal(page[1], ownPage[label], `${label} navigated`);
      if (marks) assert.equal(page[2], marks[label], `${label} has a new document`);
    }
  }

  test('every page-initiated action, from both windows, is refused and shows nothing', async () => {
    const env = display.env;
    const windowsBefore = await viewableWindows(env);
    const expected = {
      open: [null, null, null],
      openNamed: null,
      alert: null,
      confirm: false,
      prompt: null,
      print: null,
      fullscreenElement: null,
      pointerLockElement: null,
      geolocation: 'error 1',
      notification: 'resolved denied',
      clipboard: 'rejected NotAllowedError',
      permission: 'resolved denied',
    };
    for (const [label, handle] of Object.entries(handles)) {
      await session.switchTo(handle);
      const seen = await session.executeAsync(ACTIONS);
      assert.equal(seen.error, undefined, seen.error);
      for (const [key, value] of Object.entries(expected)) {
        assert.deepEqual(seen[key], value, `${label}: ${key} in ${JSON.stringify(seen)}`);
      }
      assert.match(seen.fullscreen, /^rejected/, `${label}: fullscreen`);
      assert.notEqual(seen.fullscreenEnabled, true, `${label}: fullscreen is enabled`);
      assert.notEqual(seen.pointerLock, 'resolved undefined', `${label}: pointer lock`);
      assert.match(seen.media, /^(absent|rejected)/, `${label}: media`);
    }
    // A dialog, a chooser or a new window would be a new top level.
    assert.deepEqual(await viewableWindows(env), windowsBefore, 'a window opened or closed');
    assert.deepEqual(fs.readdirSync(profile.home).filter((name) => /download/i.test(name)), [], 'a download was saved');
    const saved = fs.readdirSync(profile.root, { recursive: true }).filter((name) => path.basename(String(name)).startsWith('saved'));
    assert.deepEqual(saved, [], 'a download was saved');
    await assertUnmoved();
  });

  test('window.close() from the circle is refused like the close operation', async () => {
    await session.switchTo(handles.circle);
    // With one history entry the engine itself lets a script close its window.
    assert.equal(await session.execute('return history.length'), 1);
    await session.execute('window.close()');
    // The refusal is silent; the main window's page answering a call after it shows the loop went on.
    await session.switchTo(handles.main);
    await session.executeAsync('const done = arguments[0]; window.__OV_SHELL__.invoke("start_dragging").then(done, done)');
    await assertUnmoved();
  });

  test('no navigation leaves the app origin, of any scheme, top level or frame, nor any form', async () => {
    const marks = {};
    for (const [label, handle] of Object.entries(handles)) {
      await session.switchTo(handle);
      marks[label] = `${label}-${Date.now()}`;
      await session.execute('window.__containmentMark = arguments[0]', [marks[label]]);
      const targets = ['about:blank', 'about:srcdoc', 'data:text/html,<p>x</p>', 'file:///etc/hostname', 'ipc://localhost/',
        'tavik://localhost.evil/', 'blob:' + 'tavik://localhost/00000000-0000-0000-0000-000000000000', ...TARGETS];
      await session.execute(`
        const targets = arguments[0];
        for (const t of targets) {
          const frame = document.createElement('iframe');
          frame.className = 'containment-frame';
          frame.src = t;
          document.body.appendChild(frame);
        }
        for (const [action, method] of [[location.origin + '/index.html', 'post'], [targets[targets.length - 1], 'get']]) {
          const form = document.createElement('form');
          form.action = action;
          form.method = method;
          document.body.appendChild(form);
          form.submit();
        }
        const meta = document.createElement('meta');
        meta.httpEquiv = 'refresh';
        meta.content = '0;url=about:blank';
        document.head.appendChild(meta);
      `, [targets]);
      for (const target of targets) {
        await session.execute('location.href = arguments[0]', [target]);
      }
    }
    // Nothing can be waited for when nothing happens: give a navigation the time it would take, then look.
    await sleep(1500);
    await assertUnmoved(marks);
    for (const handle of Object.values(handles)) {
      await session.switchTo(handle);
      await session.execute("document.querySelectorAll('.containment-frame, meta[http-equiv]').forEach((e) => e.remove())");
    }
  });

  test('no other browsing context or worker reaches the network or runs a script it brought', async () => {
    const counter = await listenRecording(0);
    try {
      const failures = {};
      for (const [label, handle] of Object.entries(handles)) {
        await session.switchTo(handle);
        const opened = await session.executeAsync(CONTEXTS, [`http://127.0.0.1:${counter.port}/`, label]);
        assert.equal(opened.error, undefined, opened.error);
        assert.ok(opened.font, `${label}: no font asset found in the stylesheet`);
        // A request or a message of a context that got through follows its load within milliseconds.
        await sleep(1500);
        const ran = await session.execute(`
          const state = window.__containmentContexts;
          window.removeEventListener('message', state.onMessage);
          for (const element of state.added) element.remove();
          delete window.__containmentContexts;
          return state.ran;
        `);
        for (const row of opened.rows) {
          const name = `${label}-${row}`;
          const requests = counter.seen.filter((entry) => entry.first.split(' ')[1]?.startsWith(`/${name}/`)).map((entry) => entry.first.split(' ')[1].slice(name.length + 2));
          // A refused frame keeps its first empty document; one written into takes the writer's address.
          const shown = opened.shown[row];
          const refused = shown === undefined || shown === 'nothing' || shown === (row.startsWith('written-') ? ownPage[label] : 'about:blank');
          const failed = [...requests, ...(ran.includes(name) ? ['script ran'] : []), ...(refused ? [] : [`shown: ${shown}`])];
          if (failed.length) failures[name] = failed;
        }
      }
      const unattributed = counter.seen.filter((entry) => !/^\S+ \/(main|circle)-/.test(entry.first));
      assert.deepEqual({ failures, unattributed }, { failures: {}, unattributed: [] }, `got through: ${JSON.stringify({ failures, unattributed })}`);
    } finally {
      await counter.close();
    }
    await assertUnmoved();
  });

  // Frames are refused, so documents are loaded where a page is: at the top.
  // Replaced, not added, so the window's history keeps its one entry.
  async function navigate(url) {
    await session.execute('location.replace(arguments[0])', [url]);
    await waitFor(async () => {
      const [href, state] = await session.execute('return [location.href, document.readyState]');
      return href === url && state === 'complete';
    }, { what: `${url} to load` });
  }

  test('the origin root is served with and without its final "/"', async () => {
    await session.switchTo(handles.main);
    try {
      for (const root of ['tavik://localhost', 'tavik://localhost/']) {
        await navigate(root);
        const page = await session.execute("return [location.href, !!document.querySelector('script[type=module]')]");
        assert.deepEqual(page, [root, true], root);
      }
    } finally {
      await navigate(ownPage.main);
    }
    await assertUnmoved();
  });

  test('an asset that is not a page, shown as a document, reaches nothing and runs nothing', async () => {
    const counter = await listenRecording(0);
    const t = `http://127.0.0.1:${counter.port}/`;
    await session.switchTo(handles.main);
    const assets = await session.execute(`return {
      stylesheet: document.querySelector('link[rel=stylesheet]').href,
      script: document.querySelector('script[type=module]').src,
    }`);
    const seen = {};
    try {
      for (const [kind, url] of Object.entries(assets)) {
        await navigate(url);
        seen[kind] = await session.execute(`
          const t = arguments[0] + arguments[1] + '/';
          const out = { href: location.href, origin: window.origin };
          try { fetch(t + 'fetch').catch(() => {}); } catch {}
          try { new Image().src = t + 'image'; } catch {}
          try { navigator.sendBeacon(t + 'beacon', 'x'); } catch {}
          try {
            const script = document.createElement('script');
            script.textContent = 'window.__inertRan = true; fetch(' + JSON.stringify(t + 'script') + ');';
            document.documentElement.appendChild(script);
          } catch {}
          out.ran = window.__inertRan === true;
          return out;
        `, [t, kind]);
      }
      // Requests go out within milliseconds of the calls.
      await sleep(1500);
    } finally {
      await navigate(ownPage.main);
      await counter.close();
    }
    // Sandboxed: an origin of its own ('null'), so no page of the app can reach in.
    const expected = Object.fromEntries(Object.entries(assets).map(([kind, url]) => [kind, { href: url, origin: 'null', ran: false }]));
    assert.deepEqual({ seen, requests: counter.seen.map((entry) => entry.first) }, { seen: expected, requests: [] });
    await assertUnmoved();
  });

  test('no request from either page reaches a server on 127.0.0.1:80 or :1420', async () => {
    for (const handle of Object.values(handles)) {
      await session.switchTo(handle);
      const result = await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        const targets = arguments[0];
        const tries = [];
        for (const t of targets) {
          tries.push(fetch(t).then(() => 'fetched', () => 'blocked'));
          tries.push(fetch(t, { method: 'POST', body: 'x', mode: 'no-cors' }).then(() => 'fetched', () => 'blocked'));
          tries.push(new Promise((resolve) => {
            const xhr = new XMLHttpRequest();
            try { xhr.open('GET', t); xhr.onload = () => resolve('loaded'); xhr.onerror = () => resolve('blocked'); xhr.send(); }
            catch { resolve('blocked'); }
          }));
          try { navigator.sendBeacon(t, 'x'); } catch {}
          try { new WebSocket(t.replace('http', 'ws')); } catch {}
          try { new EventSource(t); } catch {}
          const img = new Image(); img.src = t + 'img.png';
          try { new FontFace('Probe', 'url(' + t + 'font.woff2)').load().catch(() => {}); } catch {}
          const style = document.createElement('div'); style.style.backgroundImage = 'url(' + t + 'bg.png)'; document.body.appendChild(style);
          const link = document.createElement('link'); link.rel = 'stylesheet'; link.href = t + 's.css'; document.head.appendChild(link);
          for (const rel of ['preconnect', 'dns-prefetch', 'prefetch', 'preload']) {
            const hint = document.createElement('link'); hint.rel = rel; hint.href = t; hint.as = 'fetch'; document.head.appendChild(hint);
          }
          const script = document.createElement('script'); script.src = t + 's.js'; document.head.appendChild(script);
          const audio = document.createElement('audio'); audio.src = t + 'a.ogg'; audio.preload = 'auto';
          // The navigation is refused; its ping must not go out either.
          const ping = document.createElement('a'); ping.href = t + 'away'; ping.ping = t + 'ping'; document.body.appendChild(ping); ping.click(); ping.remove();
          try { new Worker(t + 'w.js'); } catch {}
        }
        // The command endpoint's addresses answer nothing either.
        for (const endpoint of ['ipc://localhost/', 'ipc://command/']) {
          tries.push(fetch(endpoint).then(() => 'fetched', () => 'blocked'));
        }
        Promise.all(tries).then((outcomes) => done(outcomes));
      `, [TARGETS]);
      assert.ok(result.every((o) => o === 'blocked'), JSON.stringify(result));
    }
    // Connections are asynchronous: give them the time a loopback connect takes many times over.
    await sleep(1500);
    const reached = servers.flatMap((s) => s.seen);
    assert.deepEqual(reached, [], `requests reached the servers: ${JSON.stringify(reached)}`);
    await assertUnmoved();
  });

  test('calls whose arguments are not JSON reject with an Error', async () => {
    await session.switchTo(handles.circle);
    const outcomes = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const cyclic = {}; cyclic.self = cyclic;
      const shell = window.__OV_SHELL__;
      const tries = [
        shell.invoke('emit', { event: 'x', payload: 10n }),
        shell.invoke('emit', { event: 'x', payload: cyclic }),
        shell.emit('x', { toJSON() { throw new Error('no'); } }),
        shell.invoke('listen', { get event() { throw new Error('getter'); } }),
      ];
      Promise.all(tries.map((p) => Promise.race([
        p.then(() => 'resolved', (e) => (e instanceof Error ? 'Error: ' : 'not an Error: ') + (e && e.message)),
        new Promise((r) => setTimeout(() => r('pending'), 3000)),
      ]))).then(done);
    `);
    for (const outcome of outcomes) assert.match(outcome, /^Error: /, JSON.stringify(outcomes));
  });

  test('oversized calls, emits and paths are refused at once and the next call answers promptly', async () => {
    const before = rssKiB(appPid);
    const timings = {};
    const cases = [
      ['circle', 'emit', `window.__OV_SHELL__.emit('big', 'a'.repeat(50 * 1024 * 1024))`],
      ['main', 'refused call', `window.__OV_SHELL__.invoke('listen', { event: 'a'.repeat(50 * 1024 * 1024) })`],
      ['circle', 'just over the bound', `window.__OV_SHELL__.emit('big', 'a'.repeat(64 * 1024))`],
      ['main', 'request path', `new Promise((resolve, reject) => {
          const img = new Image();
          img.onload = () => resolve('loaded');
          img.onerror = () => reject(new Error('refused'));
          // 128 times the shell's bound. The engine copies an address several
          // times on its way to the shell (4 MB grew the UI process by 28 to
          // 40 MB), which would drown a copy of the shell's own.
          img.src = location.origin + '/' + 'a'.repeat(1024 * 1024);
        })`],
    ];
    // A plain call each window may make: the circle drags only with a press held, so it emits.
    const nextCall = {
      main: `window.__OV_SHELL__.invoke('start_dragging')`,
      circle: `window.__OV_SHELL__.emit('containment-probe', null)`,
    };
    for (const [label, name, script] of cases) {
      await session.switchTo(handles[label]);
      const seen = await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        const started = performance.now();
        Promise.resolve().then(() => ${script}).then(() => 'resolved', (e) => 'rejected: ' + e.message).then((outcome) => {
          const refusedAfter = performance.now() - started;
          const next = performance.now();
          ${nextCall[label]}.then(() => 'ok', (e) => e.message).then((normal) =>
            done({ outcome, refusedAfter, normal, normalAfter: performance.now() - next }));
        });
      `);
      seen.grownKiB = rssKiB(appPid) - before;
      timings[`${label} ${name}`] = seen;
      assert.match(seen.outcome, /^rejected/, `${label} ${name}: ${JSON.stringify(seen)}`);
      assert.equal(seen.normal, 'ok', `${label} ${name}: the next call failed`);
    }
    const grown = rssKiB(appPid) - before;
    console.log(`oversized inputs: ${JSON.stringify(timings)}; UI process grew ${grown} KiB`);
    // A copy of any one 50 MB input would show here many times over.
    assert.ok(grown < 40 * 1024, `the UI process grew ${grown} KiB`);
    await assertUnmoved();
  });

  test('a right click opens no menu', async () => {
    const env = display.env;
    const before = await viewableWindows(env);
    const main = await waitForMainWindow(env);
    const { x, y, width, height } = await windowGeometry(env, main);
    await click(env, x + Math.round(width / 3), y + Math.round(height / 3), { button: 3 });
    // A menu maps within a frame or two of the press.
    await sleep(800);
    assert.deepEqual(await viewableWindows(env), before, 'a menu opened');
  });

  test('window.close() from the main window closes it, as its grant allows', async () => {
    await session.switchTo(handles.main);
    assert.equal(await session.execute('return history.length'), 1, 'the engine would not let the page close its window');
    // The window may be gone before the driver hears the script end.
    await session.execute('window.close()').catch(() => {});
    await waitFor(async () => !(await session.windowHandles().catch(() => [])).includes(handles.main), {
      what: 'the main window to close',
    });
  });
});
