// Every design token in both themes as the real engine (WebKitGTK, in the test build's main
// window) reads the compiled-in stylesheet: the same table and probe as the Chromium tests.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { testBuildSession } from './lib/webdriver.mjs';
import { repoRoot } from './lib/util.mjs';

const { COLOURS, COMMON, RESOLVED, ROLES, probeTokens, sameColour } = await import(
  pathToFileURL(path.join(repoRoot, 'ui', 'browser', 'tokens.mjs')).href
);

const THEMES = [
  ['no data-theme', null, 0],
  ['data-theme "paper"', 'paper', 0],
  ['data-theme "Dark" (case differs)', 'Dark', 0],
  ['data-theme "dark"', 'dark', 1],
];

describe('design tokens in WebKit', () => {
  const run = testBuildSession();
  let session;

  before(async () => {
    ({ session } = run);
    await session.switchToLabel('main');
  });

  for (const [name, theme, column] of THEMES) {
    test(name, async () => {
      const colours = Object.fromEntries(Object.entries(COLOURS).map(([token, values]) => [token, values[column]]));
      const expected = { ...colours, ...ROLES, ...COMMON };
      const reading = await session.execute(`return (${probeTokens})(arguments[0]);`, [
        { theme, names: Object.keys(expected), colours: Object.keys({ ...colours, ...ROLES }), resolved: RESOLVED },
      ]);
      const wrong = [];
      for (const [token, value] of Object.entries(expected)) {
        if (reading.declared[token] !== value) wrong.push(`${token} set as ${JSON.stringify(reading.declared[token])}, not ${JSON.stringify(value)}`);
      }
      for (const [token, value] of Object.entries({ ...colours, ...ROLES })) {
        if (!sameColour(reading.colour[token], value)) wrong.push(`${token} resolves to ${reading.colour[token]}, not ${value}`);
      }
      for (const [token, property, value] of RESOLVED) {
        try {
          assert.deepEqual(reading.computed[token], value);
        } catch {
          wrong.push(`${token} as ${property} computes ${JSON.stringify(reading.computed[token])}, not ${JSON.stringify(value)}`);
        }
      }
      assert.deepEqual(wrong, []);
    });
  }
});
