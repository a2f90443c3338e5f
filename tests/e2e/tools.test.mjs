// scripts/test on a machine that lacks one of the programs it needs: it must stop
// before building anything and name the program and the Debian package it comes from.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot, run } from './lib/util.mjs';

// A directory of links to every program on PATH but `removed`: the same machine without it.
function pathWithout(root, removed) {
  const dir = path.join(root, `path-without-${removed}`);
  mkdirSync(dir);
  const seen = new Set(removed);
  for (const entry of (process.env.PATH ?? '').split(':')) {
    let names;
    try {
      names = readdirSync(entry);
    } catch {
      continue;
    }
    for (const name of names) {
      if (seen.has(name) || name === removed) continue;
      const file = path.join(entry, name);
      try {
        if (!statSync(file).isFile()) continue;
      } catch {
        continue;
      }
      seen.add(name);
      symlinkSync(file, path.join(dir, name));
    }
  }
  return dir;
}

describe('scripts/test checks its programs first', () => {
  let root;
  before(() => {
    // The scripts alone, in a root of their own: should the check let something through,
    // what follows fails there at once instead of building or testing the worktree.
    root = mkdtempSync(path.join(tmpdir(), 'tavik-tools-'));
    cpSync(path.join(repoRoot, 'scripts'), path.join(root, 'tree', 'scripts'), { recursive: true });
  });
  after(() => rmSync(root, { recursive: true, force: true }));

  test('all present: the check passes', async () => {
    const { code, stderr } = await run(path.join(repoRoot, 'scripts', 'setup'), ['--check'], { allowFailure: true });
    assert.equal(code, 0, stderr);
  });

  const cases = [
    { program: 'xmodmap', pkg: 'x11-xserver-utils' },
    { program: 'WebKitWebDriver', pkg: 'webkit2gtk-driver' },
    { program: 'desktop-file-validate', pkg: 'desktop-file-utils' },
    { program: 'cmake', pkg: 'cmake' },
    { program: 'node', pkg: 'nodejs' },
  ];
  for (const { program, pkg } of cases) {
    test(`without ${program}: stops at once, naming it and ${pkg}`, async () => {
      const env = { ...process.env, PATH: pathWithout(root, program) };
      const script = path.join(root, 'tree', 'scripts', 'test');
      const { code, stdout, stderr } = await run(script, [], { env, allowFailure: true, timeoutMs: 60000 });
      assert.notEqual(code, 0, `scripts/test went on without ${program}:\n${stdout}\n${stderr}`);
      const line = stderr.split('\n').find((l) => l.includes(`${program} is missing`));
      assert.ok(line, `no line names ${program}:\n${stderr}`);
      assert.match(line, new RegExp(`\\b${pkg}\\b`));
      // Nothing else is reported missing, and no build or suite started.
      assert.equal(stderr.split('\n').filter((l) => l.includes(' is missing')).length, 1, stderr);
      assert.doesNotMatch(stdout + stderr, /\[build\]|\[test\] =====/);
    });
  }
});
