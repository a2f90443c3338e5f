// The companion extension's chord watch, run from the assembled GNOME Shell 43
// form (the very file that form's shell loads) against fakes of GLib, Gio
// and the shell's `global`; the 45 form is checked to hold the same source.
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
const appHeader = readFileSync(path.join(here, '..', 'shell', 'linux', 'shell_extension.hpp'), 'utf8');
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

// GLib's main-loop timers, and the idle monitors' watches, on a clock that
// moves only when told. Removing a source that is not there is a fault (GLib
// logs it as critical), and so is a callback that answers neither
// SOURCE_CONTINUE nor SOURCE_REMOVE. Due at the same moment, timers run first.
class FakeClock {
  now = 0;
  sources = new Map();
  monitors = [];
  #next = 1;

  add(priority, interval, callback) {
    const id = this.#next++;
    this.sources.set(id, { priority, interval, callback, due: this.now + interval });
    return id;
  }

  remove(id) {
    if (!this.sources.delete(id)) throw new Error(`GLib.source_remove(${id}): no such source`);
    return true;
  }

  advance(ms) {
    const until = this.now + ms;
    for (;;) {
      let next = null;
      for (const [id, source] of this.sources) {
        if (source.due <= until && (next === null || source.due < next[1].due)) next = [id, source];
      }
      let idle = null;
      for (const monitor of this.monitors) {
        const due = monitor.nextDue();
        if (due !== null && due.at <= until && (idle === null || due.at < idle.at)) idle = due;
      }
      if (next === null && idle === null) break;
      if (idle !== null && (next === null || idle.at < next[1].due)) {
        this.now = idle.at;
        idle.fire();
        continue;
      }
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

// Mutter's core idle monitor, which every input event of the seat resets. An
// idle watch fires once each time the seat has had no input for its interval
// (counted from the last input, so a rest already that long fires it at once)
// and stays until removed; a user-active watch fires at the next input and the
// monitor then drops it. Removing a watch that is not there is a fault here,
// so one removed twice, or after the monitor dropped it, shows.
class FakeIdleMonitor {
  watches = new Map(); // id -> { interval (0: user-active), callback, due }
  lastInput = 0;
  #next = 1;

  constructor(clock) {
    this.clock = clock;
    clock.monitors.push(this);
  }

  add_idle_watch(interval, callback) {
    if (!Number.isInteger(interval) || interval <= 0) throw new TypeError(`add_idle_watch(${interval})`);
    return this.#add(interval, callback, Math.max(this.clock.now, this.lastInput + interval));
  }

  add_user_active_watch(callback) {
    return this.#add(0, callback, null);
  }

  #add(interval, callback, due) {
    if (typeof callback !== 'function') throw new TypeError('an idle monitor watch takes a callback');
    const id = this.#next++;
    this.watches.set(id, { interval, callback, due });
    return id;
  }

  remove_watch(id) {
    if (!this.watches.delete(id)) throw new Error(`Meta.IdleMonitor.remove_watch(${id}): no such watch`);
  }

  // A key, a button or the pointer moving.
  input() {
    this.lastInput = this.clock.now;
    for (const [id, watch] of [...this.watches]) {
      if (!this.watches.has(id)) continue;
      if (watch.interval === 0) {
        watch.callback(this, id);
        this.watches.delete(id);
      } else {
        watch.due = this.clock.now + watch.interval;
      }
    }
  }

  nextDue() {
    let next = null;
    for (const [id, watch] of this.watches) {
      if (watch.due !== null && (next === null || watch.due < next.watch.due)) next = { id, watch };
    }
    if (next === null) return null;
    return {
      at: next.watch.due,
      fire: () => {
        next.watch.due = null; // once a rest
        next.watch.callback(this, next.id);
      },
    };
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

// What of ours runs in the shell: 40 ms readings, still watches, input watches.
const READING = { timers: [40], still: [200], input: 0 };
const AT_REST = { timers: [], still: [], input: 1 };
const NOTHING = { timers: [], still: [], input: 0 };

// GNOME Shell 43 as far as the extension sees it: the gi modules it imports,
// gnome-shell's session bus connection, the seat's pointer and its core idle
// monitor, which mutter gives through global.backend.
function shell({ modifiers = 0 } = {}) {
  const clock = new FakeClock();
  const idle = new FakeIdleMonitor(clock);
  // The shell's own watch (the screen blanking), which is none of ours to remove.
  const shellsOwn = idle.add_idle_watch(300_000, () => {});
  const seat = { modifiers, reads: 0 };
  const emitted = [];
  const refusing = new Set(); // destinations whose emission throws
  const exports = [];
  const nameWatches = [];
  let nextWatch = 1;

  const session = {
    emit_signal(destination, objectPath, iface, name, parameters) {
      emitted.push({ destination, path: objectPath, iface, name, parameters, at: clock.now });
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
    backend: { get_core_idle_monitor: () => idle },
  };

  const file = path.join(buildDir, '43', UUID, 'extension.js');
  const context = vm.createContext({ imports: { gi: { GLib, Gio } }, global: shellGlobal });
  vm.runInContext(assembled('43', 'extension.js'), context, { filename: file });

  const activeExports = () => exports.filter((e) => e.exported);

  return {
    clock,
    idle,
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
    // An input event that carries no change of modifiers (the pointer moving).
    input: () => idle.input(),
    // A key going down or up: the seat's modifiers change with the event.
    press(to) {
      seat.modifiers = to;
      idle.input();
    },
    running() {
      assert.ok(idle.watches.has(shellsOwn), "the shell's own idle watch was removed");
      const ours = [...idle.watches].filter(([id]) => id !== shellsOwn).map(([, w]) => w);
      return {
        timers: [...clock.sources.values()].map((s) => s.interval),
        still: ours.filter((w) => w.interval !== 0).map((w) => w.interval),
        input: ours.filter((w) => w.interval === 0).length,
      };
    },
    signals: () => emitted.map((e) => `${e.name} -> ${e.destination}`),
  };
}

// The shell, enabled, with `names` watching (at the moment of an input).
function watched(names, options) {
  const s = shell(options);
  const extension = s.init();
  extension.enable();
  const replies = names.map((name) => s.watch(name));
  return { ...s, extension, replies };
}

const APP = ':1.42';
const OTHER = ':1.77';
const AS = ALT | SUPER;
const REST = 1000; // well past the 200 ms of stillness

describe('nobody watching', () => {
  test('init and enable start nothing and never read the seat, whatever it does', () => {
    const s = shell({ modifiers: AS });
    const extension = s.init();
    // GNOME Shell 43 calls init() once, long before enable().
    assert.equal(s.exports.length, 0);
    assert.deepEqual(s.running(), NOTHING);

    extension.enable();
    assert.equal(s.activeExports().length, 1);
    assert.deepEqual(s.running(), NOTHING);
    for (const modifiers of [0, AS, ALT, 0]) {
      s.press(modifiers);
      s.clock.advance(10_000);
      assert.deepEqual(s.running(), NOTHING);
    }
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
    ['Alt and Super down', AS, true],
    ['Alt and Super down with Num Lock on', AS | NUM_LOCK, true],
    ['Alt alone down', ALT, false],
    ['Super alone down', SUPER, false],
  ]) {
    test(`answers the chord as it is (${state}) and starts one 40 ms reading until the seat is still`, () => {
      const s = watched([APP], { modifiers });
      assert.deepEqual(s.replies, [held]);
      assert.equal(s.seat.reads, 1);
      assert.deepEqual(s.running(), READING);
      assert.equal([...s.clock.sources.values()][0].priority, PRIORITY_DEFAULT);
      assert.deepEqual(s.emitted, [], 'the answer is the state: no signal repeats it');
    });
  }

  // The stillness is the seat's, counted from its last input, not from the Watch.
  for (const [when, idleFor, restsIn] of [
    ['at an input', 0, 200],
    ['150 ms after an input', 150, 50],
    ['after a long rest', 60_000, 0],
  ]) {
    test(`made ${when}, reads until the seat has been still for 200 ms`, () => {
      const s = shell();
      s.init().enable();
      s.clock.advance(idleFor);
      s.watch(APP);
      if (restsIn > 0) {
        s.clock.advance(restsIn - 1);
        assert.deepEqual(s.running(), READING);
      }
      s.clock.advance(restsIn > 0 ? 1 : 0);
      assert.deepEqual(s.running(), AT_REST);
    });
  }

  test('while reading, the seat is read every 40 ms and a change is told at the next reading', () => {
    const s = watched([APP]);
    s.seat.modifiers = AS;
    s.clock.advance(39);
    assert.deepEqual(s.signals(), []);
    s.clock.advance(1);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`]);
    s.seat.modifiers = 0;
    s.clock.advance(80);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`, `Released -> ${APP}`]);
    assert.equal(s.seat.reads, 1 + 3);
  });

  for (const [phase, pause, running] of [['while reading', 40, READING], ['at rest', REST, AT_REST]]) {
    test(`a later Watch ${phase} starts nothing more and answers the state already told`, () => {
      const s = watched([APP]);
      s.press(AS);
      s.clock.advance(pause);
      assert.deepEqual(s.running(), running);
      const timers = [...s.clock.sources.keys()];
      const watches = [...s.idle.watches.keys()];
      assert.equal(s.watch(OTHER), true);
      assert.deepEqual([...s.clock.sources.keys()], timers);
      assert.deepEqual([...s.idle.watches.keys()], watches);
      s.press(ALT);
      s.clock.advance(40);
      assert.deepEqual(s.signals(), [`Held -> ${APP}`, `Released -> ${APP}`, `Released -> ${OTHER}`]);
    });
  }
});

describe('at rest and back', () => {
  test('with no input for 200 ms the reading stops, and at rest only an input watch waits', () => {
    const s = watched([APP]);
    s.clock.advance(199);
    assert.deepEqual(s.running(), READING);
    s.clock.advance(1);
    assert.deepEqual(s.running(), AT_REST);
    const reads = s.seat.reads;
    s.clock.advance(60_000);
    assert.equal(s.seat.reads, reads, 'nothing is read at rest');
    assert.deepEqual(s.running(), AT_REST);
    assert.deepEqual(s.emitted, []);
  });

  test('a busy seat keeps the one reading going, and it rests 200 ms after the last input', () => {
    const s = watched([APP]);
    for (let i = 0; i < 20; i++) {
      s.input();
      s.clock.advance(150);
      assert.deepEqual(s.running(), READING);
    }
    assert.ok(s.seat.reads >= 1 + 3000 / 40, `read ${s.seat.reads} times in 3 s`);
    s.clock.advance(49);
    assert.deepEqual(s.running(), READING);
    s.clock.advance(1);
    assert.deepEqual(s.running(), AT_REST);
  });

  test('rest and input in turn: each rest ends one reading, each input starts one, nothing piles up', () => {
    const s = watched([APP]);
    for (let i = 0; i < 5; i++) {
      s.clock.advance(REST);
      assert.deepEqual(s.running(), AT_REST);
      s.input();
      assert.deepEqual(s.running(), READING);
    }
  });

  // After a rest with `start` down, the seat gets these steps: `wait` ms, then
  // the modifiers become `to` (if given) and an input event comes (if `input`).
  for (const { name, start = 0, steps, told } of [
    { name: 'Alt and Super go down in one event', steps: [{ to: AS }], told: 'Held' },
    { name: 'Alt, then Super a moment later', steps: [{ to: ALT }, { wait: 30, to: AS }], told: 'Held' },
    { name: 'Super, then Alt after another rest', steps: [{ to: SUPER }, { wait: 700, to: AS }], told: 'Held' },
    { name: 'the pointer moves, then the chord goes down while reading',
      steps: [{}, { wait: 100, to: AS }], told: 'Held' },
    { name: 'the modifiers show only after the event that woke the seat',
      steps: [{}, { wait: 25, to: AS, input: false }], told: 'Held' },
    { name: 'a chord held through the rest comes up', start: AS, steps: [{ to: ALT }], told: 'Released' },
    { name: 'a chord held through the rest comes up, shown after the event', start: AS,
      steps: [{}, { wait: 5, to: 0, input: false }], told: 'Released' },
  ]) {
    test(`an input restarts the reading and the change is told within 40 ms: ${name}`, () => {
      const s = watched([APP], { modifiers: start });
      s.clock.advance(REST);
      assert.deepEqual(s.running(), AT_REST);
      let changed = s.clock.now;
      for (const { wait = 0, to, input = true } of steps) {
        s.clock.advance(wait);
        if (to !== undefined) {
          s.seat.modifiers = to;
          changed = s.clock.now;
        }
        if (input) s.input();
      }
      s.clock.advance(40);
      assert.deepEqual(s.emitted.map((e) => e.name), [told]);
      assert.ok(s.emitted[0].at <= changed + 40, `told at ${s.emitted[0].at}, the change was at ${changed}`);
      assert.deepEqual(s.running(), READING);
    });
  }

  test('a chord held through a rest stays held, and its release is told as soon as it comes', () => {
    const s = watched([APP]);
    s.press(AS);
    s.clock.advance(60_000);
    assert.deepEqual(s.running(), AT_REST);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`], 'no Released at rest');
    s.press(SUPER);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`, `Released -> ${APP}`]);
    assert.equal(s.emitted[1].at, s.clock.now);
  });

  // The ticks come at 40, 80, ... from the Watch; the seat goes still at 210.
  for (const [change, start, to, told] of [
    ['a chord that went down', 0, AS, 'Held'],
    ['a chord that came up', AS, 0, 'Released'],
  ]) {
    test(`the last reading as the seat goes still catches ${change} since the last tick`, () => {
      const s = watched([APP], { modifiers: start });
      s.clock.advance(10);
      s.input();
      s.clock.advance(195);
      s.seat.modifiers = to;
      s.clock.advance(4);
      assert.deepEqual(s.emitted, []);
      s.clock.advance(1);
      assert.deepEqual(s.emitted.map((e) => [e.name, e.at]), [[told, 210]]);
      assert.deepEqual(s.running(), AT_REST);
    });
  }

  test('the core idle monitor is the one mutter gives through global.backend', () => {
    const s = watched([APP]);
    s.clock.advance(REST);
    assert.deepEqual(s.running(), AT_REST);
    s.press(AS);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`]);
    assert.deepEqual(s.running(), READING);
  });
});

describe('what is told', () => {
  // Each state comes with an input; the watcher asked while `start` was down.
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
    for (const [pace, pause] of [['one reading apart', 40], ['each after a rest', REST]]) {
      test(`${name}, ${pace}`, () => {
        const s = watched([APP], { modifiers: start });
        for (const modifiers of states) {
          s.press(modifiers);
          s.clock.advance(pause);
        }
        assert.deepEqual(s.emitted.map((e) => e.name), told);
      });
    }
  }
});

describe('who is told', () => {
  test('each unique name that asked, once, by name: never a broadcast', () => {
    const s = watched([APP, OTHER, APP]);
    assert.equal(s.nameWatches.length, 2, 'a name asking again is watched once');
    s.press(AS);
    s.clock.advance(REST);
    s.press(0);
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
      const s = watched([sender], { modifiers: AS });
      assert.deepEqual(s.replies, [false], 'the refusal does not give the chord away');
      assert.equal(s.nameWatches.length, 0);
      assert.deepEqual(s.running(), NOTHING);
      s.input();
      assert.equal(s.seat.reads, 0);
      // Still refused once a unique name is reading.
      s.watch(APP);
      assert.equal(s.watch(sender), false);
      s.press(0);
      s.clock.advance(40);
      assert.deepEqual(s.signals(), [`Released -> ${APP}`]);
    });
  }

  test('an emission that fails for one name neither stops the reading nor the others', () => {
    const s = watched([APP, OTHER]);
    s.refusing.add(APP);
    s.press(AS);
    s.clock.advance(40);
    s.press(0);
    s.clock.advance(40);
    assert.deepEqual(s.running(), READING);
    assert.deepEqual(s.signals().filter((line) => line.endsWith(OTHER)),
      [`Held -> ${OTHER}`, `Released -> ${OTHER}`]);
  });
});

// Reached with [APP, OTHER] watching; `chord` is what is down at the end.
const PHASES = [
  { phase: 'while reading', chord: AS, reach: (s) => { s.press(AS); s.clock.advance(40); }, running: READING },
  { phase: 'at rest', chord: 0, reach: (s) => s.clock.advance(REST), running: AT_REST },
  { phase: 'at rest with the chord held', chord: AS,
    reach: (s) => { s.press(AS); s.clock.advance(REST); }, running: AT_REST },
  { phase: 'reading again after a rest', chord: 0,
    reach: (s) => { s.clock.advance(REST); s.input(); s.clock.advance(40); }, running: READING },
];

// Nothing of ours left in the shell, and nothing it does reaches the seat.
function assertLeftAlone(s) {
  assert.deepEqual(s.running(), NOTHING);
  const reads = s.seat.reads;
  const told = s.emitted.length;
  for (const modifiers of [AS, 0, AS]) {
    s.press(modifiers);
    s.clock.advance(REST);
  }
  assert.equal(s.seat.reads, reads);
  assert.equal(s.emitted.length, told);
}

describe('names that leave', () => {
  test('a name that vanishes is no longer told and its watch is dropped', () => {
    const s = watched([APP, OTHER]);
    const [appWatch] = s.activeWatches();
    s.vanish(APP);
    assert.equal(appWatch.active, false);
    assert.deepEqual(s.running(), READING, 'the others still want the chord');
    s.press(AS);
    s.clock.advance(40);
    assert.deepEqual(s.signals(), [`Held -> ${OTHER}`]);
  });

  for (const { phase, chord, reach, running } of PHASES) {
    test(`when the last name vanishes ${phase}, nothing is left running and the seat is left alone`, () => {
      const s = watched([APP, OTHER]);
      reach(s);
      assert.deepEqual(s.running(), running);
      const told = s.signals();
      assert.equal(told.filter((line) => line.startsWith('Held')).length, chord ? 2 : 0);
      s.vanish(OTHER);
      s.vanish(APP);
      assert.deepEqual(s.activeWatches(), []);
      assert.deepEqual(s.signals(), told, 'the names are gone: nobody to tell');
      assertLeftAlone(s);
    });
  }

  test('a Watch after everybody left reads the seat afresh', () => {
    const s = watched([APP]);
    s.press(AS);
    s.clock.advance(REST);
    s.vanish(APP); // while the chord is down
    s.seat.modifiers = 0;
    assert.equal(s.watch(OTHER), false);
    assert.deepEqual(s.running(), READING);
    s.clock.advance(40);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`], 'no Released for a chord the newcomer never saw down');
    s.press(AS);
    s.clock.advance(40);
    assert.deepEqual(s.signals(), [`Held -> ${APP}`, `Held -> ${OTHER}`]);
  });
});

describe('disable', () => {
  for (const { phase, chord, reach } of PHASES) {
    test(`${phase}: tells what ends, stops everything, unwatches and unexports`, () => {
      const s = watched([APP, OTHER]);
      reach(s);
      const before = s.emitted.length;
      s.extension.disable();
      const released = chord ? [`Released -> ${APP}`, `Released -> ${OTHER}`] : [];
      assert.deepEqual(s.signals().slice(before).sort(), released);
      assert.deepEqual(s.activeWatches(), []);
      assert.deepEqual(s.activeExports(), []);
      assert.equal(s.exports[0].unexports, 1);
      assertLeftAlone(s);
    });
  }

  test('after the last name left with the chord down, disable tells nobody and removes nothing twice', () => {
    const s = watched([APP]);
    s.press(AS);
    s.clock.advance(40);
    s.vanish(APP);
    s.extension.disable(); // the fakes throw on a second removal of a source or watch
    assert.deepEqual(s.signals(), [`Held -> ${APP}`]);
    assert.deepEqual(s.activeExports(), []);
  });

  test('enabled again (as after the lock screen), it starts with nobody watching and nothing running', () => {
    const s = watched([APP], { modifiers: AS });
    s.clock.advance(REST);
    s.extension.disable();
    s.extension.enable();
    assert.equal(s.activeExports().length, 1);
    assert.deepEqual(s.activeWatches(), []);
    assertLeftAlone(s);
    assert.deepEqual(s.signals(), [`Released -> ${APP}`], 'only the one told at disable');
    s.press(0);
    assert.equal(s.watch(APP), false);
    assert.deepEqual(s.running(), READING);
    s.press(AS);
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
