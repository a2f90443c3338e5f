// Reduced motion switched while the application runs, as a desktop's settings panel does: an
// XSETTINGS daemon (xsettingsd) started before the app changes Gtk/EnableAnimations. Read from
// the pages of the test build: the main window's panels glide (CSS transitions that run) only
// while motion is on, and the circle's page matches the same rules, each time it is switched.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './lib/util.mjs';
import { underSettings } from './lib/xsettings.mjs';

const QUERY = '(prefers-reduced-motion: reduce)';

// Once the button shows and the panels rest (5 s at most), as a user waits to press it: presses a
// button of the main page by its text and collects, frame by frame for 300 ms, the CSS transitions
// that run on the panels, "property duration" for each.
const PRESS_AND_WATCH = `
  const done = arguments[arguments.length - 1];
  const [label] = arguments;
  const moving = () => document.getAnimations().filter((a) => a instanceof CSSTransition && a.effect?.target?.closest?.('.ov-win'));
  const asked = performance.now();
  const find = () => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
    if (button && moving().length === 0) return press(button);
    if (performance.now() - asked > 5000) return done({ error: 'no button ' + label + ' with the panels at rest' });
    requestAnimationFrame(find);
  };
  const press = (button) => {
    button.click();
    const seen = new Set();
    const start = performance.now();
    const frame = () => {
      for (const a of moving()) seen.add(a.transitionProperty + ' ' + a.effect.getTiming().duration);
      if (performance.now() - start < 300) requestAnimationFrame(frame);
      else done({ transitions: [...seen].sort() });
    };
    frame();
  };
  find();`;

// What the page's own stylesheet gives a panel frame, and what the page's matchMedia says.
const READ = `
  const probe = document.createElement('section');
  probe.className = 'ov-win';
  probe.hidden = true;
  document.body.append(probe);
  const duration = getComputedStyle(probe).transitionDuration;
  probe.remove();
  return { reduce: matchMedia(${JSON.stringify(QUERY)}).matches, duration };`;

describe('reduced motion followed while the app runs', () => {
  const animations = (on) => `Gtk/EnableAnimations ${on ? 1 : 0}\n`;

  // The daemon owns the screen's XSETTINGS selection before the app starts, as on a desktop.
  const app = underSettings(animations(true));
  before(app.start);
  after(app.stop);

  // Both pages see the setting (matchMedia) and their style rules follow it.
  async function settled(reduce, what) {
    const last = {};
    await waitFor(
      async () => {
        for (const label of ['main', 'circle']) {
          await app.session.switchTo(app.handles[label]);
          last[label] = await app.session.execute(READ);
        }
        return Object.values(last).every((r) => r.reduce === reduce) || undefined;
      },
      { timeoutMs: 10000, intervalMs: 100, what: `${what}: both pages' matchMedia to say ${reduce ? 'reduce' : 'no-preference'}`, describe: () => JSON.stringify(last) },
    );
    for (const label of ['main', 'circle']) {
      const { duration } = last[label];
      if (reduce) assert.match(duration, /^0s(, 0s)*$/, `${what}: the ${label} page's panel rules still move (${duration}) while its matchMedia says reduce`);
      else assert.ok(duration.split(', ').includes('0.48s'), `${what}: the ${label} page's panels do not glide (${duration}) with motion on`);
    }
  }

  // Home to a section and back: the panels' transitions on the way.
  async function journey() {
    await app.session.switchTo(app.handles.main);
    const there = await app.session.executeAsync(PRESS_AND_WATCH, ['Inbox']);
    assert.equal(there.error, undefined, there.error);
    const back = await app.session.executeAsync(PRESS_AND_WATCH, ['← Home']);
    assert.equal(back.error, undefined, back.error);
    return [...there.transitions, ...back.transitions];
  }

  test('at start, motion on: the panels glide to a section and back', async () => {
    await settled(false, 'at start');
    const moved = await journey();
    for (const p of ['left 480', 'top 480', 'width 480', 'height 480']) assert.ok(moved.includes(p), `no "${p}" transition: ${moved.join(', ')}`);
  });

  // Switched off and on three times each; each switch read before the next journey.
  const switches = [false, true, false, true, false, true].map((on, i) => [`switch ${i + 1}: motion ${on ? 'on' : 'off'}`, on]);
  for (const [what, on] of switches) {
    test(`${what}: both pages follow it at once, and the panels ${on ? 'glide' : 'jump'}`, async () => {
      app.settings.change(animations(on));
      await settled(!on, what);
      const moved = await journey();
      if (on) assert.ok(moved.includes('left 480') && moved.includes('width 480'), `${what}: the panels did not glide: ${moved.join(', ') || 'nothing ran'}`);
      else assert.deepEqual(moved, [], `${what}: panel transitions ran with motion off`);
    });
  }
});
