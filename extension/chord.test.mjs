// The companion extension's chord watch, run from the assembled GNOME Shell 43
// form (the very file that form's shell loads) against fakes of GLib, Gio and
// the shell's `global`; the 45 form is checked to hold the same source.
//   TAVIK_EXTENSION_BUILD=<build>/extension node --test extension/chord.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.TAVIK_EXTENSION_BUILD ?? path.join(here, '..', 'build', 'release', 'extension');
const UUID = 'tavik@orvane.dev';

function assembled(form, file) {
  const where = path.join(buildDir, form, UUID, file);
  try {
    return readFileSync(where, 'utf8');
  } catch (error) {
    throw new Error(`no assembled extension file ${where} (${error.code}): build the tavik_gnome_extension ` +
      'target, or point TAVIK_EXTENSION_BUILD at <build>/extension');
  }
}

// What the app on the other end calls and listens on.
const appHeader = readFileSync(path.join(here, '..', 'shell', 'gtk', 'shell_extension.hpp'), 'utf8');
function appConstant(name) {
  const found = appHeader.match(new RegExp(`${name} = "([^"]+)"`));
  assert.ok(found, `shell_extension.hpp no longer declares ${name}`);
  return found[1];
}
const CHORD_PATH = appConstant('CHORD_PATH');
const CHORD_INTERFACE = appConstant('CHORD_INTERFACE');

// Clutter.ModifierType, as global.get_pointer() reports it.
const SHIFT = 1 << 0;
const LOCK = 1 << 1;
const CONTROL = 1 << 2;
const ALT = 1 << 3; // MOD1
const NUM_LOCK = 1 << 4; // MOD2
const SUPER = 1 << 6; // MOD4
const ALT_GR = 1 << 7; // MOD5
const BUTTON1 = 1 << 8;
const EVERY_BIT = (1 << 13) - 1; // the keyboard's and the buttons' bits

const PRIORITY_DEFAULT = 0;
const SOURCE_CONTINUE = true;
const SOURCE_REMOVE = false;

// GLib's main-loop timers on a clock that moves only when told. Removing a
// source that is not there is a fault (GLib logs it as critical), and so is a
// callback that answers neither SOURCE_CONTINUE nor SOURCE_REMOVE.
class FakeClock {
  now = 0;
  sources = new Map();
  removed = [];
  #next = 1;

  add(priority, interval, callback) {
    const id = this.#next++;
    this.sources.set(id, { priority, interval, callback, due: this.now + interval });
    return id;
  }

  remove(id) {
    if (!this.sources.delete(id)) throw new Error(`GLib.source_remove(${id}): no such source`);
    this.removed.push(id);
    return true;
  }

  advance(ms) {
    const until = this.now + ms;
    for (;;) {
      let next = null;
      for (const [id, source] of this.sources) {
        if (source.due <= until && (next === null || source.due < next[1].due)) next = [id, source];
      }
      if (next === null) break;
      const [id, source] = next;
      this.now = source.due;
      let again;
      try {
        again = source.callback();
      } catch (error) {
        // gjs logs the exception and the source is gone.
        this.sources.delete(id);
        throw error;
      }
      if (again !== SOURCE_CONTINUE && again !== SOURCE_REMOVE) {
        throw new Error(`timeout callback returned ${again}, not GLib.SOURCE_CONTINUE or GLib.SOURCE_REMOVE`);
      }
      if (!this.sources.has(id)) continue;
      if (again === SOURCE_CONTINUE) source.due += source.interval;
      else this.sources.delete(id);
    }
    this.now = until;
  }
}

class Variant {
  constructor(type, value) {
    if (type !== '(b)' || !Array.isArray(value) || value.length !== 1 || typeof value[0] !== 'boolean') {
      throw new TypeError(`GLib.Variant('${type}', ${JSON.stringify(value)}) is not what the fake knows`);
    }
    this.type = type;
    this.value = [...value];
  }
}

// GNOME Shell 43 as far as the extension sees it: the gi modules it imports,
// gnome-shell's session bus connection and the seat's pointer.
function shell({ modifiers = 0 } = {}) {
  const clock = new FakeClock();
  const seat = { modifiers, reads: 0 };
  const emitted = [];
  const refusing = new Set(); // destinations whose emission throws
  const exports = [];
  const nameWatches = [];
  let nextWatch = 1;

  const session = {
    emit_signal(destination, objectPath, iface, name, parameters) {
      emitted.push({ destination, path: objectPath, iface, name, parameters });
      if (refusing.has(destination)) throw new Error(`The connection is closed (${destination})`);
      return true;
    },
  };

  const GLib = {
    PRIORITY_DEFAULT,
    SOURCE_CONTINUE,
    SOURCE_REMOVE,
    Variant,
    timeout_add: (priority, interval, callback) => clock.add(priority, interval, callback),
    source_remove: (id) => clock.remove(id),
  };

  const Gio = {
    BusNameWatcherFlags: { NONE: 0, AUTO_START: 1 },
    DBus: { session },
    DBusExportedObject: {
      wrapJSObject(xml, implementation) {
        const entry = { xml, implementation, connection: null, path: null, exported: false, unexports: 0 };
        exports.push(entry);
        return {
          export(connection, objectPath) {
            if (entry.exported) throw new Error('exported twice');
            Object.assign(entry, { connection, path: objectPath, exported: true });
          },
          unexport() {
            if (!entry.exported) throw new Error('unexported while not exported');
            entry.exported = false;
            entry.unexports++;
          },
        };
      },
    },
    bus_watch_name_on_connection(connection, name, flags, appeared, vanished) {
      const watch = { id: nextWatch++, connection, name, flags, appeared, vanished, active: true };
      nameWatches.push(watch);
      return watch.id;
    },
    bus_unwatch_name(id) {
      const watch = nameWatches.find((w) => w.id === id && w.active);
      if (!watch) throw new Error(`Gio.bus_unwatch_name(${id}): no such watch`);
      watch.active = false;
    },
  };

  const shellGlobal = {
    get_pointer() {
      seat.reads++;
      return [640, 360, seat.modifiers];
    },
  };

  const file = path.join(buildDir, '43', UUID, 'extension.js');
  const context = vm.createContext({ imports: { gi: { GLib, Gio } }, global: shellGlobal });
  vm.runInContext(assembled('43', 'extension.js'), context, { filename: file });

  const activeExports = () => exports.filter((e) => e.exported);

  return {
    clock,
    seat,
    emitted,
    refusing,
    exports,
    nameWatches,
    session,
    init: () => context.init(),
    activeExports,
    activeWatches: () => nameWatches.filter((w) => w.active),
    // The Watch method as GDBus hands a call from `sender` to the exported object.
    watch(sender) {
      const [object] = activeExports();
      assert.ok(object, 'Watch called while nothing is exported');
      const replies = [];
      const invocation = {
        get_sender: () => sender,
        return_value: (value) => replies.push(value),
        return_dbus_error: (name, message) => replies.push({ error: name, message }),
        return_gerror: (error) => replies.push({ error }),
      };
      object.implementation.WatchAsync([], invocation);
      assert.equal(replies.length, 1, 'Watch must be answered exactly once');
      assert.ok(replies[0] instanceof Variant, `Watch answered ${JSON.stringify(replies[0])}`);
      return replies[0].value[0];
    },
    // The bus tells every watch of `name` that it has no owner any more.
    vanish(name) {
      const watches = nameWatches.filter((w) => w.active && w.name === name);
      assert.ok(watches.length > 0, `nobody watches ${name}`);
      for (const w of watches) w.vanished(w.connection, name);
    },
    signals: () => emitted.map((e) => `${e.name} -> ${e.destination}`),
  };
}

// The shell, enabled, with `names` watching.
function watched(names, options) {
  const s = shell(options);
  const extension = s.init();
  extension.enable();
  const replies = names.map((name) => s.watch(name));
  return { ...s, extension, replies };
}

const APP = ':1.42';
const OTHER = ':1.77';

describe('nobody watching', () => {
  test('init and enable start no timer and never read the seat', () => {
    const s = shell({ modifiers: ALT | SUPER });
    const extension = s.init();
    // GNOME Shell 43 calls init() once, long before enable().
    assert.equal(s.exports.length, 0);
    assert.equal(s.clock.sources.size, 0);

    extension.enable();
    assert.equal(s.activeExports().length, 1);
    assert.equal(s.clock.sources.size, 0);
    s.seat.modifiers = 0;
    s.clock.advance(10_000);
    s.seat.modifiers = ALT | SUPER;
    s.clock.advance(10_000);
    assert.equal(s.seat.reads, 0);
    assert.deepEqual(s.emitted, []);
  });

  test('the object is exported on the session bus at the path and interface the app uses', () => {
    const s = shell();
    s.init().enable();
    const [object] = s.activeExports();
    assert.equal(object.connection, s.session);
    assert.equal(object.path, CHORD_PATH);
    const xml = object.xml.replace(/\s+/g, ' ');
    assert.match(xml, new RegExp(`<interface name="${CHORD_INTERFACE.replaceAll('.', '\\.')}">`));
    // The app calls Watch with no arguments and reads back one boolean.
    assert.match(xml, /<method name="Watch"><arg type="b" direction="out" name="held"\/><\/method>/);
    assert.match(xml, /<signal name="Held"\/>/);
    assert.match(xml, /<signal name="Released"\/>/);
  });
});

describe('the first Watch', () => {
  for (const [state, modifiers, held] of [
    ['nothing down', 0, false],
    ['Alt and Super down', ALT | SUPER, true],
    ['Alt and Super down with Num Lock on', ALT | SUPER | NUM_LOCK, true],
    ['Alt alone down', ALT, false],
    ['Super alone down', SUPER, false],
  ]) {
    test(`answers the chord as it is (${state}) and starts one 40 ms reading`, () => {
      const s = watched([APP], { modifiers });
      assert.deepEqual(s.replies, [held]);
      assert.equal(s.seat.reads, 1);
      const timers = [...s.clock.sources.values()];
      assert.equal(timers.length, 1);
      assert.equal(timers[0].interval, 40);
      assert.equal(timers[0].priority, PRIORITY_DEFAULT);
      assert.deepEqual(s.emitted, [], 'the answer is the state: no signal repeats it');
    });
  }

  test('the seat is read every 40 ms and a change is told at the next reading', () => {
    const s = watched([APP]);
    s.seat.modifiers = ALT | SUPER;
    s.clock.advance(39);
    assert.deepEqual(s.signals(), []);
    s.clock.advance(1);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`]);
    s.seat.modifiers = 0;
    s.clock.advance(80);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`, `Released -> ${APP}`]);
    assert.equal(s.seat.reads, 1 + 3);
  });

  test('a later Watch adds no timer and answers the state already told', () => {
    const s = watched([APP]);
    s.seat.modifiers = ALT | SUPER;
    s.clock.advance(40);
    const timer = [...s.clock.sources.keys()];
    assert.equal(s.watch(OTHER), true);
    assert.deepEqual([...s.clock.sources.keys()], timer);
    s.seat.modifiers = ALT;
    s.clock.advance(40);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`, `Released -> ${APP}`, `Released -> ${OTHER}`]);
  });
});

describe('what is told', () => {
  // Each reading sees the next state; the watcher asked while `start` was down.
  const AS = ALT | SUPER;
  for (const { name, start = 0, states, told } of [
    { name: 'Alt and Super go down together', states: [AS], told: ['Held'] },
    { name: 'Alt, then Super', states: [ALT, AS], told: ['Held'] },
    { name: 'Super, then Alt', states: [SUPER, AS], told: ['Held'] },
    { name: 'Alt goes up first', states: [AS, SUPER, 0], told: ['Held', 'Released'] },
    { name: 'Super goes up first', states: [AS, ALT, 0], told: ['Held', 'Released'] },
    { name: 'both go up at once', states: [AS, 0], told: ['Held', 'Released'] },
    { name: 'held across many readings', states: [AS, AS, AS, AS], told: ['Held'] },
    { name: 'held, released, held again', states: [AS, 0, AS, 0],
      told: ['Held', 'Released', 'Held', 'Released'] },
    { name: 'held when asked, then released', start: AS, states: [AS, 0], told: ['Released'] },
    { name: 'with Num Lock on', states: [AS | NUM_LOCK, NUM_LOCK], told: ['Held', 'Released'] },
    { name: 'other modifiers come and go under the chord', states: [AS, AS | SHIFT, AS | CONTROL, AS],
      told: ['Held'] },
    { name: 'Alt alone', states: [ALT, ALT, 0], told: [] },
    { name: 'Super alone', states: [SUPER, SUPER, 0], told: [] },
    { name: 'Shift and Control', states: [SHIFT | CONTROL, SHIFT, CONTROL, 0], told: [] },
    { name: 'Alt with Shift, Control, Caps Lock, AltGr and a button',
      states: [ALT | SHIFT | CONTROL | LOCK | ALT_GR | BUTTON1], told: [] },
    { name: 'Super with Shift and Control', states: [SUPER | SHIFT | CONTROL], told: [] },
    { name: 'every bit but Alt', states: [EVERY_BIT & ~ALT], told: [] },
    { name: 'every bit but Super', states: [EVERY_BIT & ~SUPER], told: [] },
    { name: 'every bit', states: [EVERY_BIT], told: ['Held'] },
  ]) {
    test(name, () => {
      const s = watched([APP], { modifiers: start });
      for (const modifiers of states) {
        s.seat.modifiers = modifiers;
        s.clock.advance(40);
      }
      assert.deepEqual(s.emitted.map((e) => e.name), told);
    });
  }
});

describe('who is told', () => {
  test('each unique name that asked, once, by name: never a broadcast', () => {
    const s = watched([APP, OTHER, APP]);
    assert.equal(s.nameWatches.length, 2, 'a name asking again is watched once');
    s.seat.modifiers = ALT | SUPER;
    s.clock.advance(40);
    s.seat.modifiers = 0;
    s.clock.advance(40);
    for (const e of s.emitted) {
      assert.notEqual(e.destination, null);
      assert.equal(e.path, CHORD_PATH);
      assert.equal(e.iface, CHORD_INTERFACE);
      assert.equal(e.parameters, null);
    }
    assert.deepEqual(s.signals().sort(), [
      `Held -> ${APP}`, `Held -> ${OTHER}`, `Released -> ${APP}`, `Released -> ${OTHER}`,
    ]);
  });

  test('a name is watched on the same connection that tells it', () => {
    const s = watched([APP]);
    const [w] = s.activeWatches();
    assert.equal(w.connection, s.session);
    assert.equal(w.name, APP);
    assert.equal(w.flags, 0, 'no auto-start: a unique name cannot be started');
  });

  for (const [what, sender] of [
    ['a well-known name', 'dev.orvane.Tavik'],
    ['the shell\'s own well-known name', 'org.gnome.Shell'],
    ['no sender (a peer-to-peer call)', null],
    ['an empty sender', ''],
  ]) {
    test(`a Watch from ${what} is refused`, () => {
      const s = watched([sender], { modifiers: ALT | SUPER });
      assert.deepEqual(s.replies, [false], 'the refusal does not give the chord away');
      assert.equal(s.nameWatches.length, 0);
      assert.equal(s.clock.sources.size, 0);
      assert.equal(s.seat.reads, 0);
      // Still refused once a unique name is reading.
      s.watch(APP);
      assert.equal(s.watch(sender), false);
      s.seat.modifiers = 0;
      s.clock.advance(40);
      assert.deepEqual(s.signals(), [`Released -> ${APP}`]);
    });
  }

  test('an emission that fails for one name neither stops the reading nor the others', () => {
    const s = watched([APP, OTHER]);
    s.refusing.add(APP);
    s.seat.modifiers = ALT | SUPER;
    s.clock.advance(40);
    s.seat.modifiers = 0;
    s.clock.advance(40);
    assert.equal(s.clock.sources.size, 1);
    assert.deepEqual(s.signals().filter((line) => line.endsWith(OTHER)),
      [`Held -> ${OTHER}`, `Released -> ${OTHER}`]);
  });
});

describe('names that leave', () => {
  test('a name that vanishes is no longer told and its watch is dropped', () => {
    const s = watched([APP, OTHER]);
    const [appWatch] = s.activeWatches();
    s.vanish(APP);
    assert.equal(appWatch.active, false);
    assert.equal(s.clock.sources.size, 1, 'the others still want the chord');
    s.seat.modifiers = ALT | SUPER;
    s.clock.advance(40);
    assert.deepEqual(s.signals(), [`Held -> ${OTHER}`]);
  });

  test('when the last name vanishes the timer stops and the seat is left alone', () => {
    const s = watched([APP, OTHER]);
    const [timer] = s.clock.sources.keys();
    s.vanish(OTHER);
    s.vanish(APP);
    assert.deepEqual(s.clock.removed, [timer]);
    assert.equal(s.clock.sources.size, 0);
    assert.deepEqual(s.activeWatches(), []);
    const reads = s.seat.reads;
    s.seat.modifiers = ALT | SUPER;
    s.clock.advance(1000);
    assert.equal(s.seat.reads, reads);
    assert.deepEqual(s.emitted, []);
  });

  test('a Watch after everybody left reads the seat afresh', () => {
    const s = watched([APP]);
    s.seat.modifiers = ALT | SUPER;
    s.clock.advance(40);
    s.vanish(APP); // while the chord is down
    s.seat.modifiers = 0;
    assert.equal(s.watch(OTHER), false);
    assert.equal(s.clock.sources.size, 1);
    s.clock.advance(40);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`], 'no Released for a chord the newcomer never saw down');
    s.seat.modifiers = ALT | SUPER;
    s.clock.advance(40);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`, `Held -> ${OTHER}`]);
  });
});

describe('disable', () => {
  for (const [state, modifiers, told] of [
    ['held', ALT | SUPER, [`Released -> ${APP}`, `Released -> ${OTHER}`]],
    ['not held', ALT, []],
  ]) {
    test(`with the chord ${state}: tells what ends, stops reading, unwatches and unexports`, () => {
      const s = watched([APP, OTHER]);
      s.seat.modifiers = modifiers;
      s.clock.advance(40);
      const before = s.emitted.length;
      s.extension.disable();
      assert.deepEqual(s.signals().slice(before).sort(), told);
      assert.equal(s.clock.sources.size, 0);
      assert.deepEqual(s.activeWatches(), []);
      assert.deepEqual(s.activeExports(), []);
      assert.equal(s.exports[0].unexports, 1);
      const reads = s.seat.reads;
      s.seat.modifiers ^= SUPER;
      s.clock.advance(1000);
      assert.equal(s.seat.reads, reads);
      assert.equal(s.emitted.length, before + told.length);
    });
  }

  test('after the last name left with the chord down, disable tells nobody and removes nothing twice', () => {
    const s = watched([APP]);
    s.seat.modifiers = ALT | SUPER;
    s.clock.advance(40);
    s.vanish(APP);
    s.extension.disable(); // the fakes throw on a second source_remove or unwatch
    assert.deepEqual(s.signals(), [`Held -> ${APP}`]);
    assert.deepEqual(s.activeExports(), []);
  });

  test('enabled again (as after the lock screen), it starts with nobody watching', () => {
    const s = watched([APP], { modifiers: ALT | SUPER });
    s.extension.disable();
    s.extension.enable();
    assert.equal(s.activeExports().length, 1);
    assert.equal(s.clock.sources.size, 0);
    assert.deepEqual(s.activeWatches(), []);
    s.seat.modifiers = 0;
    s.clock.advance(1000);
    assert.deepEqual(s.signals(), [`Released -> ${APP}`], 'only the one told at disable');
    assert.equal(s.watch(APP), false);
    s.seat.modifiers = ALT | SUPER;
    s.clock.advance(40);
    assert.deepEqual(s.signals(), [`Released -> ${APP}`, `Held -> ${APP}`]);
  });
});

describe('the two forms', () => {
  const chord = readFileSync(path.join(here, 'chord.js'), 'utf8').replace(/\n$/, '');

  for (const form of ['43', '45']) {
    test(`the ${form} form is its head and entry point around chord.js as it is now`, () => {
      const template = readFileSync(path.join(here, `form-${form}.js.in`), 'utf8');
      assert.equal(assembled(form, 'extension.js'), template.replace('@CHORD_SOURCE@', () => chord),
        'the assembled form is stale or assembled wrongly: rebuild tavik_gnome_extension');
    });
  }

  test('both forms enable and disable alike, so testing the 43 form tests the 45 one', () => {
    const entry = (form) => {
      const source = assembled(form, 'extension.js');
      const found = source.slice(source.lastIndexOf(chord) + chord.length)
        .match(/\n {2}enable\(\) \{\n[\s\S]*?\n {2}disable\(\) \{\n[\s\S]*?\n {2}\}\n/);
      assert.ok(found, `no enable() and disable() after the chord source in the ${form} form`);
      return found[0];
    };
    assert.equal(entry('45'), entry('43'));
  });

  for (const [form, versions] of [['43', ['43', '44']], ['45', ['45', '46', '47']]]) {
    test(`the ${form} form's metadata names GNOME Shell ${versions.join(', ')} and the uuid`, () => {
      const metadata = JSON.parse(assembled(form, 'metadata.json'));
      assert.deepEqual(metadata['shell-version'], versions);
      assert.equal(metadata.uuid, UUID);
      assert.equal(typeof metadata.name, 'string');
      assert.equal(typeof metadata.description, 'string');
    });
  }
});
