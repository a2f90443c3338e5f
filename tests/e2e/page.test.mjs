// Inside the pages of the test build, driven by WebKitWebDriver: the content
// security policy as the engine enforces it, the grant table as a page meets
// it, and the channel closed to frames of another origin.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { testBuildSession } from './lib/webdriver.mjs';
import { activateWindow, isMinimized } from './lib/x11.mjs';
import { waitForMainWindow } from './lib/checks.mjs';
import { repoRoot, waitFor } from './lib/util.mjs';
import { readFileSync } from 'node:fs';
import path from 'node:path';

// The size rule's table, shared with the host's decoder tests (tests/shell/page_protocol_test.cpp).
const limits = JSON.parse(readFileSync(path.join(repoRoot, 'tests', 'shell', 'page_limits.json'), 'utf8'));

describe('pages in the real engine', () => {
  const run = testBuildSession();
  let display;
  let session;
  let mainHandle;

  before(async () => {
    ({ display, session } = run);
    mainHandle = await session.switchToLabel('main');
  });

  test('the hash-listed pre-paint script runs and a one-byte change to it is blocked', async () => {
    await session.switchTo(mainHandle);
    const result = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const inline = [...document.querySelectorAll('script:not([src])')].find((s) => s.textContent.includes('orvane.theme'));
      if (!inline) return done({ error: 'no inline pre-paint script in the page' });
      const text = inline.textContent;
      const root = document.documentElement;
      const saved = { theme: root.dataset.theme, stored: localStorage.getItem('orvane.theme') };
      const violations = [];
      const onViolation = (e) => violations.push(e.effectiveDirective);
      document.addEventListener('securitypolicyviolation', onViolation);
      const runInline = (source) => {
        const script = document.createElement('script');
        script.textContent = source;
        document.head.appendChild(script);
        script.remove();
      };
      localStorage.setItem('orvane.theme', 'dark');
      delete root.dataset.theme;
      runInline(text);
      const same = root.dataset.theme ?? null;
      delete root.dataset.theme;
      runInline(text + ' ');
      const changed = root.dataset.theme ?? null;
      // The violation event is queued as a task.
      setTimeout(() => {
        document.removeEventListener('securitypolicyviolation', onViolation);
        if (saved.stored === null) localStorage.removeItem('orvane.theme'); else localStorage.setItem('orvane.theme', saved.stored);
        if (saved.theme === undefined) delete root.dataset.theme; else root.dataset.theme = saved.theme;
        done({ same, changed, violations });
      }, 200);
    `);
    assert.equal(result.error, undefined, result.error);
    assert.equal(result.same, 'dark', 'the unchanged script did not run');
    assert.equal(result.changed, null, 'the changed script ran');
    assert.ok(result.violations.some((d) => d.startsWith('script-src')), `violations: ${result.violations}`);
  });

  test('connect-src refuses a fetch to any address, the app origin included', async () => {
    await session.switchTo(mainHandle);
    const result = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const blocked = [];
      const onViolation = (e) => blocked.push(e.effectiveDirective + ' ' + e.blockedURI);
      document.addEventListener('securitypolicyviolation', onViolation);
      const targets = [location.origin + '/index.html', location.href, 'http://127.0.0.1:9/', 'https://example.org/'];
      Promise.allSettled(targets.map((t) => fetch(t))).then((outcomes) => setTimeout(() => {
        document.removeEventListener('securitypolicyviolation', onViolation);
        done({ origin: location.origin, outcomes: outcomes.map((o) => o.status), blocked });
      }, 200));
    `);
    assert.deepEqual(result.outcomes, ['rejected', 'rejected', 'rejected', 'rejected'], JSON.stringify(result));
    const connect = result.blocked.filter((line) => line.startsWith('connect-src'));
    assert.ok(connect.length >= 4, `connect-src violations: ${JSON.stringify(result.blocked)}`);
    assert.ok(connect.some((line) => line.includes(result.origin)), 'the app origin was not among the blocked');
  });

  test('each window meets the grant table', async () => {
    const circleHandle = await session.switchToLabel('circle');
    // [window, operation, arguments, expected]
    const cases = [
      [mainHandle, 'listen', { event: 'circle:state' }, 'refused'],
      [mainHandle, 'emit', { event: 'circle:click' }, 'refused'],
      [mainHandle, 'unlisten', { event: 'circle:state', id: 1 }, 'refused'],
      [mainHandle, 'set_position', { x: 0, y: 0 }, 'refused'],
      [circleHandle, 'close', {}, 'refused'],
      [circleHandle, 'minimize', {}, 'refused'],
      [circleHandle, 'toggle_maximize', {}, 'refused'],
      [circleHandle, 'internal_toggle_maximize', {}, 'refused'],
      [circleHandle, 'listen', { event: 'tavik:probe' }, 'allowed'],
      [circleHandle, 'emit', { event: 'tavik:probe', payload: { n: 1 } }, 'allowed'],
    ];
    const seen = [];
    for (const [handle, op, args, expected] of cases) {
      await session.switchTo(handle);
      const outcome = await session.execute(
        'return window.__OV_SHELL__.invoke(arguments[0], arguments[1]).then(() => "allowed", (e) => "refused: " + e.message)',
        [op, args],
      );
      seen.push(`${handle === mainHandle ? 'main' : 'circle'} ${op}: ${outcome}`);
      assert.ok(outcome.startsWith(expected), seen.join('\n'));
    }
    // A listen in the circle delivers what the circle emits.
    await session.switchTo(circleHandle);
    const heard = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__OV_SHELL__.listen('tavik:echo', (payload) => done(payload))
        .then(() => window.__OV_SHELL__.emit('tavik:echo', { said: 'hello' }))
        .catch((e) => done('failed: ' + e.message));
    `);
    assert.deepEqual(heard, { said: 'hello' });
  });

  // First in this file: the engine's own answer changes once a page has asked for a permission.
  test('permissions.query answers denied for each permission the shell denies, asked or not', async () => {
    await session.switchTo(mainHandle);
    const names = ['geolocation', 'notifications', 'camera', 'microphone', 'push'];
    const script = (then) => `
      const done = arguments[arguments.length - 1];
      (async () => {
        ${then}
        const out = {};
        for (const name of ${JSON.stringify(names)}) {
          out[name] = await navigator.permissions.query(name === 'push' ? { name, userVisibleOnly: true } : { name })
            .then((s) => s.state + (s instanceof PermissionStatus ? '' : ' (not a PermissionStatus)'), (e) => 'rejected ' + e.name);
        }
        out.notificationPermission = Notification.permission;
        return out;
      })().then(done, (e) => done({ error: String(e) }));
    `;
    const expected = { ...Object.fromEntries(names.map((n) => [n, 'denied'])), notificationPermission: 'denied' };
    assert.deepEqual(await session.executeAsync(script('')), expected, 'before any request');
    assert.deepEqual(await session.executeAsync(script('await Notification.requestPermission();')), expected, 'after a denied request');
  });

  test('one size rule, in UTF-8 bytes: a call or event name over it is a RangeError at once', async () => {
    const circleHandle = await session.switchToLabel('circle');
    await session.switchTo(circleHandle);
    const outcomes = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const text = (pieces) => pieces.map(([s, n]) => s.repeat(n)).join('');
      (async () => {
        const out = [];
        for (const c of arguments[0]) {
          const args = { event: text(c.event) };
          if (c.payload) args.payload = text(c.payload);
          const p = window.__OV_SHELL__.invoke(c.op, args);
          // Over the limit means refused before the call leaves the page: settled within microtasks,
          // while an answer from the host takes a trip through the event loop.
          let first = 'not yet';
          p.then(() => { first = 'resolved'; }, (e) => { first = e.name; });
          await null;
          await null;
          const early = first;
          const final = await p.then(() => 'resolved', (e) => e.name + ': ' + e.message);
          out.push({ name: c.name, verdict: c.verdict, first: early, final });
        }
        return out;
      })().then(done, (e) => done([{ error: String(e) }]));
    `, [limits.cases]);
    for (const o of outcomes) {
      if (o.verdict === 'fits') {
        assert.equal(o.final, 'resolved', JSON.stringify(o));
      } else {
        assert.equal(o.first, 'RangeError', JSON.stringify(o));
        assert.match(o.final, o.verdict === 'call over' ? /^RangeError: call of/ : /^RangeError: event name of/, JSON.stringify(o));
      }
    }
    assert.equal(outcomes.length, limits.cases.length);
  });

  test('an unknown operation rejects whatever character its quoted name is cut in', async () => {
    await session.switchTo(mainHandle);
    const outcomes = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const names = ['a' + 'é'.repeat(40), 'é'.repeat(40), 'ab' + '😀'.repeat(20), 'a' + '€'.repeat(30)];
      Promise.all(names.map((n) => window.__OV_SHELL__.invoke(n).then((v) => 'resolved ' + v, (e) => e.name + ': ' + e.message))).then(done);
    `);
    for (const o of outcomes) assert.match(o, /^Error: unknown operation '.+\.\.\.'$/u, JSON.stringify(outcomes));
  });

  test('an emit flood from the circle is delivered in order and does not hold up the main window', async () => {
    const circleHandle = await session.switchToLabel('circle');
    await session.switchTo(circleHandle);
    // A flood that keeps 2,000 emits outstanding until told to stop: it surely runs while main calls.
    const started = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const f = window.__flood = { got: [], sent: 0, answered: 0, outstanding: 0, stop: false, errors: [] };
      const top = () => {
        while (!f.stop && f.outstanding < 2000) {
          f.outstanding++;
          window.__OV_SHELL__.emit('tavik:flood', f.sent++).then(
            () => { f.answered++; f.outstanding--; top(); },
            (e) => { f.errors.push(e.message); f.outstanding--; top(); });
        }
      };
      window.__OV_SHELL__.listen('tavik:flood', (n) => f.got.push(n)).then(() => { top(); done('flooding'); }, (e) => done(e.message));
    `);
    assert.equal(started, 'flooding');

    await session.switchTo(mainHandle);
    // Round trips through the host (refused: main may not listen) while the flood runs.
    const main = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const answers = [];
        for (let i = 0; i < 20; i++) answers.push(await window.__OV_SHELL__.invoke('listen', { event: 'x' }).then(() => 'allowed', (e) => e.message));
        return answers;
      })().then(done, (e) => done([String(e)]));
    `);
    for (const answer of main) assert.match(answer, /not allowed in window 'main'/);

    await session.switchTo(circleHandle);
    const during = await session.execute('window.__flood.stop = true; return window.__flood.answered');
    assert.ok(during > 0, 'the flood had not started when main called');
    await waitFor(() => session.execute('return window.__flood.outstanding === 0'), { what: 'the flood to settle' });
    const flood = await session.execute(`
      const f = window.__flood;
      let inOrder = f.got.length === f.sent;
      for (let i = 0; inOrder && i < f.got.length; i++) inOrder = f.got[i] === i;
      return { sent: f.sent, answered: f.answered, got: f.got.length, inOrder, errors: f.errors.slice(0, 3) };
    `);
    assert.deepEqual(flood.errors, []);
    assert.equal(flood.answered, flood.sent, JSON.stringify(flood));
    assert.ok(flood.inOrder, `events out of order or lost: ${JSON.stringify(flood)}`);

    // What one page may have waiting is bounded: a burst past it is refused at once, with an Error.
    const burst = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const calls = [];
      for (let i = 0; i < 6000; i++) calls.push(window.__OV_SHELL__.emit('tavik:burst', i).then(() => 'ok', (e) => e.message));
      Promise.all(calls).then((all) => done({ ok: all.filter((a) => a === 'ok').length, refused: [...new Set(all.filter((a) => a !== 'ok'))] }));
    `);
    assert.ok(burst.ok >= 4096, JSON.stringify(burst));
    assert.ok(burst.ok < 6000, JSON.stringify(burst));
    assert.deepEqual(burst.refused.map((m) => m.replace(/\d+/g, 'N')), ['too many calls waiting (N); call again once some have answered']);
  });

  test('a frame of another origin cannot reach the channel', async () => {
    await session.switchTo(mainHandle);
    const env = display.env;
    const windowId = await waitForMainWindow(env);
    // The call the page world makes, dispatched by hand: minimize is granted to "main".
    const call = (id) => `
      const done = arguments[arguments.length - 1];
      const timer = setTimeout(() => done('no reply'), 1500);
      document.addEventListener('ov-shell:reply', (e) => { clearTimeout(timer); done('reply ' + e.detail); });
      document.dispatchEvent(new CustomEvent('ov-shell:call', { detail: JSON.stringify({ id: ${id}, op: 'minimize', args: '{}' }) }));
    `;

    // The same call from the top frame works, so a silent frame means a closed channel.
    const fromTop = await session.executeAsync(call(7001));
    assert.match(fromTop, /^reply .*"ok":true/);
    await waitFor(() => isMinimized(env, windowId), { what: 'the main window to minimize from the top frame' });
    await activateWindow(env, windowId);
    await waitFor(async () => !(await isMinimized(env, windowId)), { what: 'the main window to come back' });

    await session.execute(`
      const frame = document.createElement('iframe');
      frame.id = 'foreign';
      frame.setAttribute('sandbox', 'allow-scripts');
      // Sandboxed: an opaque origin although served by the app. Every frame is
      // refused by the page's policy, so it keeps its empty first document.
      frame.src = location.origin + '/index.html?foreign';
      document.body.appendChild(frame);
    `);
    await waitFor(() => session.execute("const f = document.getElementById('foreign'); return !!(f && f.contentDocument === null)"), {
      what: 'the foreign frame to exist',
    });
    await session.request('POST', '/frame', { id: 0 });
    try {
      const inside = await session.execute('return [String(window.origin), typeof window.__OV_SHELL__, location.href]');
      assert.deepEqual(inside, ['null', 'undefined', 'about:blank']);
      assert.equal(await session.executeAsync(call(7002)), 'no reply');
      assert.equal(await isMinimized(env, windowId), false, 'the foreign frame minimized the window');
    } finally {
      await session.request('POST', '/frame/parent', {});
      await session.execute("document.getElementById('foreign')?.remove()");
    }
  });
});
