// check-forms.sh must pass the forms as built and fail, naming the form, on
// each way a form can be broken that GNOME Shell would refuse at load.
//   TAVIK_EXTENSION_BUILD=<build>/extension node --test extension/check-forms.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.TAVIK_EXTENSION_BUILD ?? path.join(here, '..', 'build', 'release', 'extension');
const UUID = 'tavik@orvane.dev';

// A copy of the built forms with `change` applied to one form's extension.js,
// checked with `env` added to this process's environment.
function check(form, change, env = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tavik-forms-'));
  try {
    for (const f of ['43', '45']) cpSync(path.join(buildDir, f), path.join(dir, f), { recursive: true });
    if (form) {
      const file = path.join(dir, form, UUID, 'extension.js');
      const changed = change(readFileSync(file, 'utf8'));
      if (changed === null) rmSync(file);
      else writeFileSync(file, changed);
    }
    const run = spawnSync('bash', [path.join(here, 'check-forms.sh'), dir],
      { encoding: 'utf8', env: { ...process.env, ...env } });
    return { status: run.status, stderr: run.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const once = (text, from, to) => {
  assert.ok(text.includes(from), `the form no longer has ${JSON.stringify(from)}`);
  return text.replace(from, to);
};

test('the forms as built pass', () => {
  const { status, stderr } = check(null, null);
  assert.equal(stderr, '');
  assert.equal(status, 0);
});

for (const [form, fault, change, says] of [
  ['45', 'a syntax error', (t) => once(t, '  disable() {', '  disable() {{'), /SyntaxError/],
  ['43', 'a syntax error', (t) => once(t, '  disable() {', '  disable() {{'), /SyntaxError/],
  ['45', 'a gi:// import gjs does not have', (t) => once(t, "'gi://Gio'", "'gi://Gioo'"), /Gioo/],
  ['45', 'a default export that is no Extension',
    (t) => once(t, 'TavikChordExtension extends Extension', 'TavikChordExtension'),
    /not a class extending Extension/],
  ['45', 'an error when the module runs', (t) => `${t}\nGLib.no_such_function();\n`, /no_such_function/],
  ['45', "no import of GNOME Shell's extension.js",
    (t) => once(t, "import { Extension } from 'resource:///org/gnome/shell/extensions/extension.js';",
      'class Extension {}'), /does not import resource:/],
  ['43', 'no init()', (t) => once(t, 'function init() {', 'function start() {'), /init is not a function/],
  ['43', 'ES module syntax', () => readFileSync(path.join(buildDir, '45', UUID, 'extension.js'), 'utf8'),
    /not a script to node/],
  ['43', 'an error when the script runs',
    (t) => once(t, 'imports.gi;', 'imports.gi.NoSuchModule;'), /NoSuchModule/],
  ['45', 'the file missing', () => null, /missing/],
]) {
  test(`the ${form} form with ${fault} fails`, () => {
    const { status, stderr } = check(form, change);
    assert.equal(status, 1, stderr);
    assert.match(stderr, new RegExp(`FAILED: the ${form} form|/${form}/${UUID}/extension\\.js is missing`));
    assert.match(stderr, says);
  });
}
