// The Debian package as a user gets it: scripts/package builds it, and its unpacked
// contents must be a valid freedesktop application whose executable runs on its own.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { gunzipSync } from 'node:zlib';
import { startDisplay } from './lib/display.mjs';
import { createProfile, launch } from './lib/app.mjs';
import { waitForMainWindow, waitForPaintedPage } from './lib/checks.mjs';
import { repoRoot, run } from './lib/util.mjs';

const id = 'dev.orvane.tavik';
const sizes = [16, 24, 32, 48, 64, 128, 256];
const uuid = 'tavik@orvane.dev';
// The project's version, which the executable and the package both take from CMake.
const version = /^project\(tavik VERSION (\d+\.\d+\.\d+)/m.exec(readFileSync(path.join(repoRoot, 'CMakeLists.txt'), 'utf8'))[1];

// Every file below `dir`, as paths relative to it.
function filesUnder(dir, prefix = '') {
  const out = [];
  for (const entry of readdirSync(path.join(dir, prefix), { withFileTypes: true })) {
    const relative = path.join(prefix, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(dir, relative));
    else out.push(relative);
  }
  return out.sort();
}

// The keys of the [Desktop Entry] group.
function desktopEntry(text) {
  const keys = {};
  for (const line of text.split('\n')) {
    const match = /^([A-Za-z0-9-]+)=(.*)$/.exec(line);
    if (match) keys[match[1]] = match[2];
  }
  return keys;
}

describe('the Debian package', () => {
  let work;
  let deb;
  let unpacked;

  before(async () => {
    const { stdout } = await run(path.join(repoRoot, 'scripts', 'package'), [], { timeoutMs: 1200000 });
    deb = path.join(repoRoot, 'build', 'package', `tavik_${version}_amd64.deb`);
    assert.ok(existsSync(deb), `scripts/package did not write ${deb}:\n${stdout.slice(-2000)}`);
    work = mkdtempSync(path.join(tmpdir(), 'tavik-package-'));
    unpacked = path.join(work, 'root');
    await run('dpkg-deb', ['-x', deb, unpacked]);
  });
  after(() => {
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('packing again gives the same bytes', async () => {
    const first = path.join(work, 'first.deb');
    copyFileSync(deb, first);
    // A packed file carries its build tree's time unless the script pins it: give one an old one.
    const desktop = path.join(repoRoot, 'build', 'release', 'packaging', `${id}.desktop`);
    utimesSync(desktop, new Date('2001-02-03T04:05:06Z'), new Date('2001-02-03T04:05:06Z'));
    await run(path.join(repoRoot, 'scripts', 'package'), [], { timeoutMs: 1200000 });
    const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
    assert.equal(sha(deb), sha(first), 'the second packing differs from the first');
    // Its date is the last commit's, not the clock's.
    const { stdout: commit } = await run('git', ['-C', repoRoot, 'log', '-1', '--format=%ct']);
    const { stdout: listing } = await run('bash', ['-c', 'set -o pipefail; dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time --utc', '-', deb]);
    const stamp = new Date(Number(commit.trim()) * 1000).toISOString().replace('T', ' ').slice(0, 19);
    for (const line of listing.trim().split('\n')) assert.ok(line.includes(stamp), `not dated ${stamp}: ${line}`);
  });

  test('the executable is hardened as Debian builds its own, and lintian --pedantic has nothing to say', async () => {
    const binary = path.join(unpacked, 'usr/bin/tavik');
    const { stdout: dynamic } = await run('readelf', ['-d', '-W', binary]);
    assert.match(dynamic, /\(FLAGS\)\s+BIND_NOW/, dynamic);
    assert.match(dynamic, /\(FLAGS_1\)\s+Flags: NOW PIE/, dynamic);
    const { stdout: segments } = await run('readelf', ['-l', '-W', binary]);
    assert.match(segments, /GNU_RELRO/);
    assert.match(segments, /GNU_STACK.* RW /, 'the stack is executable');
    const { stdout: symbols } = await run('readelf', ['--dyn-syms', '-W', binary], { timeoutMs: 60000 });
    assert.match(symbols, /__\w+_chk@/, 'no fortified functions');
    assert.match(symbols, /__stack_chk_fail@/, 'no stack protector');
    const { stdout: sections } = await run('readelf', ['-S', '-W', binary]);
    assert.doesNotMatch(sections, /\s\.comment\s/);

    const lintian = await run('lintian', ['--pedantic', '--tag-display-limit', '0', deb], { allowFailure: true, timeoutMs: 600000 });
    // Its tag lines are "<severity letter>: <package>...: <tag> ...".
    const tags = (lintian.stdout + lintian.stderr).split('\n').filter((line) => /^[EWIPXCON]: /.test(line));
    assert.deepEqual(tags, [], `lintian --pedantic:\n${lintian.stdout}${lintian.stderr}`);
    assert.equal(lintian.code, 0, lintian.stderr);
  });

  test('control fields: the version, and Depends from the linked libraries plus the sandbox programs', async (t) => {
    const field = async (name) => (await run('dpkg-deb', ['-f', deb, name])).stdout.trim();
    assert.equal(await field('Package'), 'tavik');
    assert.equal(await field('Version'), version);
    assert.equal(await field('Architecture'), 'amd64');
    assert.match(await field('Maintainer'), /<[^>]+@[^>]+>/);
    const depends = (await field('Depends')).split(/,\s*/).map((d) => d.split(/\s/)[0]);
    t.diagnostic(`Depends: ${await field('Depends')}`);
    for (const name of ['libc6', 'libstdc++6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libx11-6', 'libbrotli1', 'bubblewrap', 'xdg-dbus-proxy']) {
      assert.ok(depends.includes(name), `Depends lacks ${name}: ${depends.join(', ')}`);
    }
  });

  test('apt-get resolves every dependency of the package on this machine', async () => {
    const { code, stdout, stderr } = await run('apt-get', ['install', '--simulate', '--no-install-recommends', deb], {
      allowFailure: true,
      timeoutMs: 120000,
    });
    assert.equal(code, 0, `${stdout}\n${stderr}`);
    assert.match(stdout, /^Inst tavik /m, stdout);
    assert.doesNotMatch(stdout + stderr, /unmet dependencies|Broken/);
  });

  test('contents: only under /usr, the same layout as cmake --install into a prefix', async () => {
    const files = filesUnder(unpacked);
    assert.deepEqual(readdirSync(unpacked), ['usr']);
    const expected = [
      'bin/tavik',
      `share/applications/${id}.desktop`,
      `share/metainfo/${id}.metainfo.xml`,
      ...sizes.map((s) => `share/icons/hicolor/${s}x${s}/apps/${id}.png`),
      `share/icons/hicolor/scalable/apps/${id}.svg`,
      'share/doc/tavik/copyright',
      'share/doc/tavik/changelog.gz',
      'share/man/man1/tavik.1.gz',
      `share/gnome-shell/extensions/${uuid}/extension.js`,
      `share/gnome-shell/extensions/${uuid}/metadata.json`,
    ].sort();
    assert.deepEqual(files, expected.map((f) => path.join('usr', f)).sort());
    assert.ok(statSync(path.join(unpacked, 'usr/bin/tavik')).mode & 0o111, 'bin/tavik is not executable');

    const prefix = path.join(work, 'prefix');
    await run('cmake', ['--install', path.join(repoRoot, 'build', 'release'), '--prefix', prefix], { timeoutMs: 120000 });
    assert.deepEqual(filesUnder(prefix), expected);
  });

  test('the companion GNOME Shell extension is the form for Debian 12\'s GNOME Shell, the one the executable asks for, and the metainfo and manual page name it', async () => {
    const dir = path.join(unpacked, 'usr/share/gnome-shell/extensions', uuid);
    const metadata = JSON.parse(readFileSync(path.join(dir, 'metadata.json'), 'utf8'));
    assert.equal(metadata.uuid, uuid);
    assert.deepEqual(metadata['shell-version'], ['43', '44']);
    const script = readFileSync(path.join(dir, 'extension.js'), 'utf8');
    assert.match(script, /^function init\(\)/m, 'GNOME Shell 43 loads a script with init()');
    assert.doesNotMatch(script, /^\s*(import|export)\b/m, 'module syntax in the 43 form');
    assert.ok(readFileSync(path.join(unpacked, 'usr/bin/tavik')).includes(Buffer.from(uuid)), 'the executable does not name the extension');
    const metainfo = readFileSync(path.join(unpacked, 'usr/share/metainfo', `${id}.metainfo.xml`), 'utf8');
    assert.ok(metainfo.includes(`gnome-extensions enable ${uuid}`), 'the metainfo does not say how to turn the extension on');
    const manual = gunzipSync(readFileSync(path.join(unpacked, 'usr/share/man/man1/tavik.1.gz'))).toString('utf8');
    assert.ok(manual.includes(`gnome-extensions enable ${uuid}`), 'the manual page does not say how to turn the extension on');
    assert.ok(manual.includes(`/usr/share/gnome-shell/extensions/${uuid}/`), 'the manual page does not list the extension');
  });

  test('the desktop entry and the metainfo pass their validators and agree with each other', async () => {
    const desktop = path.join(unpacked, 'usr/share/applications', `${id}.desktop`);
    const metainfo = path.join(unpacked, 'usr/share/metainfo', `${id}.metainfo.xml`);
    const checked = await run('desktop-file-validate', [desktop], { allowFailure: true });
    assert.equal(checked.code, 0, checked.stdout + checked.stderr);
    assert.equal((checked.stdout + checked.stderr).trim(), '', 'desktop-file-validate has remarks');
    const validated = await run('appstreamcli', ['validate', '--no-net', '--pedantic', metainfo], { allowFailure: true });
    assert.equal(validated.code, 0, validated.stdout + validated.stderr);

    const entry = desktopEntry(readFileSync(desktop, 'utf8'));
    assert.equal(entry.Icon, id);
    assert.equal(entry.Exec, 'tavik');
    assert.equal(entry.Name, 'Tavik');
    assert.ok(entry.Comment && entry.Categories, 'Comment or Categories missing');

    const xml = readFileSync(metainfo, 'utf8');
    assert.match(xml, new RegExp(`<id>${id.replaceAll('.', '\\.')}</id>`));
    assert.match(xml, new RegExp(`<launchable type="desktop-id">${id.replaceAll('.', '\\.')}\\.desktop</launchable>`));
    assert.match(xml, new RegExp(`<release version="${version.replaceAll('.', '\\.')}"`));
    assert.match(xml, /<content_rating type="oars-1\.1"/);
    // Its screenshots are the README's.
    const readme = readFileSync(path.join(repoRoot, 'README.md'), 'utf8');
    const shots = [...xml.matchAll(/<image>[^<]*\/([^/<]+\.png)<\/image>/g)].map((m) => m[1]);
    assert.ok(shots.length >= 1, 'no screenshots');
    for (const shot of shots) assert.ok(readme.includes(`docs/screenshots/${shot}`), `${shot} is not a README screenshot`);
  });

  test('changelog and copyright follow Debian conventions', () => {
    const gz = readFileSync(path.join(unpacked, 'usr/share/doc/tavik/changelog.gz'));
    assert.equal(gz.readUInt32LE(4), 0, 'the compressed changelog carries a time stamp');
    const changelog = gunzipSync(gz).toString('utf8');
    assert.match(changelog.split('\n')[0], new RegExp(`^tavik \\(${version.replaceAll('.', '\\.')}\\) \\S+; urgency=\\w+$`));
    assert.match(changelog, /^ -- .+ <.+@.+>  \w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}$/m);
    const copyright = readFileSync(path.join(unpacked, 'usr/share/doc/tavik/copyright'), 'utf8');
    assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/$/m);
    // What the executable carries from npm packages is named with its license text.
    for (const name of ['react', 'react-dom', '@fontsource-variable/inter']) {
      assert.match(copyright, new RegExp(`^Files: ui/node_modules/${name}/\\*$`, 'm'));
    }
    for (const license of ['MIT', 'OFL-1.1']) {
      assert.match(copyright, new RegExp(`^License: ${license}\\n [^\\n]+`, 'm'), `no text for ${license}`);
    }
  });

  test('icons: each hicolor size is its size, and the SVG draws the 256-pixel PNG exactly', async () => {
    const icons = path.join(unpacked, 'usr/share/icons/hicolor');
    for (const size of sizes) {
      const { stdout } = await run('identify', ['-format', '%w %h', path.join(icons, `${size}x${size}/apps/${id}.png`)]);
      assert.equal(stdout.trim(), `${size} ${size}`);
    }
    const rendered = path.join(work, 'svg-256.png');
    await run('rsvg-convert', ['-w', '256', '-h', '256', '-o', rendered, path.join(icons, `scalable/apps/${id}.svg`)]);
    const { stdout, stderr } = await run(
      '/usr/bin/convert',
      [path.join(icons, `256x256/apps/${id}.png`), rendered, '-alpha', 'off', '-compose', 'difference', '-composite', '-format', '%[fx:maxima]', 'info:'],
      { allowFailure: true },
    );
    assert.equal(stdout.trim(), '0', `the SVG differs from the PNG: ${stdout} ${stderr}`);
  });

  test('the packaged executable shows its main window, whose class the desktop entry names', async () => {
    const binary = path.join(unpacked, 'usr/bin/tavik');
    // It is the shipped build: nothing in it points at a dev server.
    assert.ok(!readFileSync(binary).includes('127.0.0.1'), 'the packaged executable mentions 127.0.0.1');
    const display = await startDisplay();
    const profile = createProfile();
    const app = launch({ display, profile, binary });
    try {
      const window = await waitForMainWindow(display.env, { pid: app.pid }).catch((error) => {
        throw new Error(`${error.message}; app: ${app.describe()}`);
      });
      await waitForPaintedPage(display.env, window);
      const { stdout } = await run('xprop', ['-id', String(window), 'WM_CLASS'], { env: display.env });
      const classes = [...stdout.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
      const entry = desktopEntry(readFileSync(path.join(unpacked, 'usr/share/applications', `${id}.desktop`), 'utf8'));
      assert.equal(classes[1], entry.StartupWMClass, `WM_CLASS is ${stdout.trim()}`);
    } finally {
      await app.stop();
      await display.stop();
      profile.cleanup();
    }
  });
});
