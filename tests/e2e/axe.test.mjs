// axe-core's audit of the main window in the real engine (the test build's WebKitGTK), at home
// and in a section, in both themes. The one finding allowed is the contrast of the accent crumb,
// whose colours are the design's own tokens: the test names it with its ratio, so any other
// finding, or a change of those colours, fails.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { testBuildSession } from './lib/webdriver.mjs';
import { repoRoot, waitFor } from './lib/util.mjs';

const require = createRequire(path.join(repoRoot, 'ui', 'package.json'));
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The accent on the surface at 11 px, below the 4.5:1 of small text: kept as designed.
const CRUMB = { paper: 4.44, dark: 3.53 };

// [state, fragment shown, theme, findings: [rule, element, contrast ratio or null]]
const STATES = [
  ['home, paper', '', 'paper', [['color-contrast', 'span.ov-crumb', CRUMB.paper]]],
  ['a section, paper', 'inbox', 'paper', [['color-contrast', 'button.ov-crumb', CRUMB.paper]]],
  ['a section, dark', 'inbox', 'dark', [['color-contrast', 'button.ov-crumb', CRUMB.dark]]],
  ['home, dark', '', 'dark', [['color-contrast', 'span.ov-crumb', CRUMB.dark]]],
];

// In the page: brings it to `section` ('' for home) and `theme` the way a user does, with the
// tree, the home button and the switch, and resolves once nothing moves any more.
function bringTo(section, theme, done) {
  const still = () => !document.querySelector('.ov-still, .ov-swap, .ov-recal') && document.getAnimations().length === 0;
  const wait = (next) => {
    const poll = () => (still() ? next() : requestAnimationFrame(poll));
    requestAnimationFrame(poll);
  };
  const current = document.querySelector('[aria-current=page]')?.textContent ?? '';
  if (current.toLowerCase() !== section) {
    const target = section
      ? [...document.querySelectorAll('button.ov-ti')].find((b) => b.textContent.toLowerCase() === section)
      : document.querySelector('.ov-path button');
    target.click();
  }
  wait(() => {
    const dark = document.documentElement.dataset.theme === 'dark';
    if (dark !== (theme === 'dark')) document.querySelector('.ov-switch').click();
    wait(() => done(document.documentElement.dataset.theme ?? 'paper'));
  });
}

// In the page: axe's violations as [rule, element (tag.class of the first class), ratio].
function audit(done) {
  window.axe.run(document, { resultTypes: ['violations'] }).then(
    (result) =>
      done(
        result.violations.flatMap((v) =>
          v.nodes.map((node) => {
            const el = document.querySelector(node.target[0]);
            const name = el ? `${el.tagName.toLowerCase()}${el.classList[0] ? `.${el.classList[0]}` : ''}` : node.target.join(' ');
            const data = node.any.find((c) => c.data?.contrastRatio)?.data;
            return [v.id, name, data ? data.contrastRatio : null];
          }),
        ),
      ),
    (error) => done(`axe failed: ${error}`),
  );
}

describe('axe-core in WebKit', () => {
  const run = testBuildSession();
  let session;

  before(async () => {
    ({ session } = run);
    await session.switchToLabel('main');
    await session.setTimeouts({ script: 60000 });
    await waitFor(() => session.execute('return !!document.querySelector(".ov-desk:not(.ov-still) .ov-win")'), {
      timeoutMs: 20000,
      what: 'the desk to lay out its frames',
    });
    assert.equal(await session.execute(`${AXE}\nreturn typeof window.axe.run;`), 'function');
  });

  for (const [name, section, theme, expected] of STATES) {
    test(name, async () => {
      assert.equal(await session.executeAsync(`(${bringTo})(...arguments);`, [section, theme]), theme);
      const found = await session.executeAsync(`(${audit})(...arguments);`);
      assert.deepEqual(found, expected);
    });
  }
});
