// The chord watch of Tavik's companion extension. GNOME Shell hears every key
// of the seat; the app, on XWayland, hears keys only while one of its X11
// windows has the focus. So the shell tells the app when Alt + Super goes
// down and up, and nothing else: no other key, no text, no position.
//
// One source for both forms of the extension: the build puts the imports of
// GNOME Shell 43-44 (legacy scripts) or 45-47 (ES modules) above it and the
// entry point below it. Nothing here imports; GNOME's objects come in through
// `shellHost`, so the logic runs against fakes in the tests.

const CHORD_PATH = '/dev/orvane/tavik/Chord';
const CHORD_INTERFACE = 'dev.orvane.tavik.Chord';
const CHORD_XML = `<node>
  <interface name="${CHORD_INTERFACE}">
    <method name="Watch"><arg type="b" direction="out" name="held"/></method>
    <signal name="Held"/>
    <signal name="Released"/>
  </interface>
</node>`;

// The reading the app itself makes of X11's keyboard, at the same pace.
const CHORD_POLL_MS = 40;
// GNOME Shell tells of no change of modifiers while a window has the keyboard,
// but its idle monitor hears every key and pointer event: the reading runs
// from the first input after a rest until the seat has been still this long,
// and at rest nothing runs.
const CHORD_STILL_MS = 200;
// Clutter.ModifierType.MOD1_MASK (either Alt) and MOD4_MASK (either Super).
const ALT_MASK = 1 << 3;
const SUPER_MASK = 1 << 6;

function chordHeld(modifiers) {
  return (modifiers & ALT_MASK) !== 0 && (modifiers & SUPER_MASK) !== 0;
}

// Who asked to be told, and the seat's modifiers read while anyone did and
// input moves. `host` gives: exportObject(xml, path, handlers) -> handle with
// unexport(); emitTo(name, path, iface, signal); watchVanish(name, onGone) ->
// id; unwatch(id); modifiers(); every(ms, fn) -> id; cancel(id); and one-shot
// watches of the seat's idle monitor: onInput(fn) -> id (the next input),
// onStill(ms, fn) -> id (no input for ms); unwatchIdle(id).
class ChordWatch {
  constructor(host) {
    this._host = host;
    this._watchers = new Map(); // unique name -> vanish watch id
    this._held = false;
    this._timer = 0;
    this._still = 0; // the watch that ends a reading
    this._input = 0; // the watch that starts one
    this._exported = null;
  }

  start() {
    this._exported = this._host.exportObject(CHORD_XML, CHORD_PATH, {
      // Only a caller's unique name is ever told, and only once it asked.
      watch: (sender) => this.watch(sender),
    });
  }

  stop() {
    // Whoever was told the chord is down must not stay summoned.
    if (this._held) this._tell('Released');
    this._held = false;
    this._stopReading();
    for (const id of this._watchers.values()) this._host.unwatch(id);
    this._watchers.clear();
    this._exported?.unexport();
    this._exported = null;
  }

  watch(sender) {
    if (typeof sender !== 'string' || !sender.startsWith(':')) return false;
    if (!this._watchers.has(sender)) {
      this._watchers.set(sender, this._host.watchVanish(sender, () => this.forget(sender)));
    }
    if (this._timer === 0 && this._input === 0) {
      this._held = chordHeld(this._host.modifiers());
      this._startReading();
    }
    return this._held;
  }

  forget(name) {
    const id = this._watchers.get(name);
    if (id === undefined) return;
    this._watchers.delete(name);
    this._host.unwatch(id);
    // Nobody listens: the shell is not woken for nothing.
    if (this._watchers.size === 0) this._stopReading();
  }

  get watchers() {
    return [...this._watchers.keys()];
  }

  // Whether the modifiers are being read every CHORD_POLL_MS.
  get reading() {
    return this._timer !== 0;
  }

  // Whether anything of ours runs in the shell: a reading or an idle watch.
  get active() {
    return this._timer !== 0 || this._still !== 0 || this._input !== 0;
  }

  _startReading() {
    if (this._input !== 0) this._host.unwatchIdle(this._input);
    this._input = 0;
    if (this._timer === 0) this._timer = this._host.every(CHORD_POLL_MS, () => this._read());
    if (this._still === 0) this._still = this._host.onStill(CHORD_STILL_MS, () => this._rest());
  }

  // The seat is still: one last reading, then nothing until the next input.
  _rest() {
    this._still = 0;
    this._read();
    if (this._timer !== 0) this._host.cancel(this._timer);
    this._timer = 0;
    this._input = this._host.onInput(() => {
      this._input = 0;
      this._read();
      this._startReading();
    });
  }

  _read() {
    const held = chordHeld(this._host.modifiers());
    if (held !== this._held) {
      this._held = held;
      this._tell(held ? 'Held' : 'Released');
    }
  }

  _tell(signal) {
    for (const name of this._watchers.keys()) this._host.emitTo(name, CHORD_PATH, CHORD_INTERFACE, signal);
  }

  _stopReading() {
    if (this._timer !== 0) this._host.cancel(this._timer);
    if (this._still !== 0) this._host.unwatchIdle(this._still);
    if (this._input !== 0) this._host.unwatchIdle(this._input);
    this._timer = this._still = this._input = 0;
  }
}

// GNOME Shell's side of `host`: gnome-shell's own session-bus connection (the
// one that owns org.gnome.Shell, so the app can tell its signals from any
// other client's), the seat's modifier state, the main loop's timers and the
// core idle monitor, which every input event of the seat resets.
function shellHost({ GLib, Gio, global }) {
  const bus = Gio.DBus.session;
  const idle = global.backend.get_core_idle_monitor();
  return {
    exportObject(xml, path, handlers) {
      const implementation = {
        WatchAsync(_parameters, invocation) {
          const held = handlers.watch(invocation.get_sender());
          invocation.return_value(new GLib.Variant('(b)', [held]));
        },
      };
      const object = Gio.DBusExportedObject.wrapJSObject(xml, implementation);
      object.export(bus, path);
      return { unexport: () => object.unexport() };
    },
    emitTo(name, path, iface, signal) {
      try {
        bus.emit_signal(name, path, iface, signal, null);
      } catch (error) {
        // The name left the bus a moment ago; its vanish notice follows.
      }
    },
    watchVanish(name, onGone) {
      return Gio.bus_watch_name_on_connection(bus, name, Gio.BusNameWatcherFlags.NONE, null, () => onGone());
    },
    unwatch(id) {
      Gio.bus_unwatch_name(id);
    },
    modifiers() {
      const [, , modifiers] = global.get_pointer();
      return modifiers;
    },
    every(ms, fn) {
      return GLib.timeout_add(GLib.PRIORITY_DEFAULT, ms, () => {
        fn();
        return GLib.SOURCE_CONTINUE;
      });
    },
    cancel(id) {
      GLib.source_remove(id);
    },
    onInput(fn) {
      return idle.add_user_active_watch(() => fn());
    },
    onStill(ms, fn) {
      // An idle watch fires at every rest this long; ours is wanted once.
      return idle.add_idle_watch(ms, (monitor, id) => {
        monitor.remove_watch(id);
        fn();
      });
    },
    unwatchIdle(id) {
      idle.remove_watch(id);
    },
  };
}
