#include <nlohmann/json.hpp>

#include "gtk/backend.hpp"

namespace shell::gtk {

namespace {

// Page world. Defines the frozen API before any page script runs. Calls and
// answers cross to the isolated bridge as DOM events carrying JSON strings:
// strings are the one kind of event detail both worlds read alike.
constexpr std::string_view page_world_source = R"JS((() => {
  if (location.protocol + '//' + location.host !== __OV_ORIGIN__) return;
  if (Object.prototype.hasOwnProperty.call(window, '__OV_SHELL__')) return;
  const LABEL = __OV_LABEL__;
  const CALL = 'ov-shell:call', REPLY = 'ov-shell:reply', EVENT = 'ov-shell:event';
  const doc = document;
  const pending = new Map();
  const handlers = new Map();
  let nextCall = 0;
  // Taken before any page script runs, so a page cannot swap them under the API.
  const stringify = JSON.stringify, jsonParse = JSON.parse;
  const MAX_CALL = __OV_MAX_CALL__, MAX_EVENT = __OV_MAX_EVENT__;
  const utf8Length = __OV_UTF8_LENGTH__;
  const parse = (text) => { try { return jsonParse(text); } catch { return undefined; } };

  doc.addEventListener(REPLY, (e) => {
    const m = typeof e.detail === 'string' ? parse(e.detail) : undefined;
    if (!m || !pending.has(m.id)) return;
    const p = pending.get(m.id);
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value); else p.reject(new Error(String(m.error)));
  });

  doc.addEventListener(EVENT, (e) => {
    const m = typeof e.detail === 'string' ? parse(e.detail) : undefined;
    if (!m || typeof m.event !== 'string') return;
    const map = handlers.get(m.event);
    if (!map) return;
    for (const handler of Array.from(map.values())) {
      try { handler(m.payload); } catch (err) { setTimeout(() => { throw err; }); }
    }
  });

  const invoke = (op, args) => new Promise((resolve, reject) => {
    const id = ++nextCall;
    const name = String(op);
    let argsText;
    try {
      argsText = stringify(args === undefined ? {} : args);
    } catch (err) {
      // A cycle, a BigInt, a throwing getter or toJSON.
      reject(err instanceof Error ? err : new TypeError('call arguments are not JSON: ' + String(err)));
      return;
    }
    // The host's rule, counted as it counts: UTF-8 bytes of what it receives.
    // Every UTF-16 unit is at least one byte: a long text needs no counting.
    const units = name.length + 1 + argsText.length;
    if (units > MAX_CALL) {
      reject(new RangeError('call of at least ' + units + ' bytes is over the limit of ' + MAX_CALL + ' bytes'));
      return;
    }
    const size = utf8Length(name) + 1 + utf8Length(argsText);
    if (size > MAX_CALL) {
      reject(new RangeError('call of ' + size + ' bytes is over the limit of ' + MAX_CALL + ' bytes'));
      return;
    }
    if (name === 'emit' || name === 'listen') {
      // Read back from the text that is sent: a getter cannot answer twice.
      const sent = parse(argsText);
      const event = sent && typeof sent === 'object' ? sent.event : undefined;
      const eventSize = typeof event === 'string' ? utf8Length(event) : 0;
      if (eventSize > MAX_EVENT) {
        reject(new RangeError('event name of ' + eventSize + ' bytes is over the limit of ' + MAX_EVENT + ' bytes'));
        return;
      }
    }
    pending.set(id, { resolve, reject });
    doc.dispatchEvent(new CustomEvent(CALL, { detail: stringify({ id, op: name, args: argsText }) }));
  });

  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const name = String(event);
    const id = await invoke('listen', { event: name });
    let map = handlers.get(name);
    if (!map) handlers.set(name, map = new Map());
    map.set(id, handler);
    let done = false;
    return async () => {
      if (done) return;
      done = true;
      map.delete(id);
      await invoke('unlisten', { event: name, id });
    };
  };

  const emit = (event, payload) =>
    invoke('emit', payload === undefined ? { event: String(event) } : { event: String(event), payload })
      .then(() => undefined);

  // The shell denies every request for these, but the engine answers "prompt"
  // to a query until the page has asked (it hides denials from fingerprinting).
  // The page is told what will happen: denied.
  const permissions = window.Permissions && Permissions.prototype;
  const original = permissions && permissions.query;
  if (typeof original === 'function') {
    const denied = new Set(['geolocation', 'notifications', 'push', 'camera', 'microphone',
      'clipboard-read', 'storage-access', 'midi']);
    const apply = Reflect.apply, then = Promise.prototype.then, define = Object.defineProperty;
    define(permissions, 'query', {
      value: function query(descriptor) {
        const name = descriptor !== null && typeof descriptor === 'object' ? String(descriptor.name) : '';
        return apply(then, apply(original, this, arguments), [(status) => {
          if (denied.has(name)) define(status, 'state', { value: 'denied', enumerable: true });
          return status;
        }]);
      },
      writable: false, configurable: false, enumerable: true,
    });
  }
  if (typeof window.Notification === 'function') {
    Object.defineProperty(Notification, 'permission', { get: () => 'denied', configurable: false, enumerable: true });
  }

  // Drag regions: only a press on the marked element itself, not on its children.
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-ov-drag-region')) return;
    const op = e.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    invoke(op).catch(() => {});
  }, true);

  Object.defineProperty(window, '__OV_SHELL__', {
    value: Object.freeze({ label: LABEL, invoke, listen, emit }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// Isolated world, top frame of the app's origin only: the one script that can
// reach the host's message handler.
constexpr std::string_view bridge_source = R"JS((() => {
  if (location.protocol + '//' + location.host !== __OV_ORIGIN__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovshell;
  if (!channel) return;
  const reply = (m) => document.dispatchEvent(new CustomEvent('ov-shell:reply', { detail: JSON.stringify(m) }));
  const MAX_CALL = __OV_MAX_CALL__;
  const utf8Length = __OV_UTF8_LENGTH__;
  const MAX_IN_FLIGHT = 8, MAX_WAITING = 4096;
  const waiting = [];
  let next = 0, inFlight = 0;
  document.addEventListener('ov-shell:call', (e) => {
    if (typeof e.detail !== 'string') return;
    // Not parsed when far too long for any call within the limit (JSON quoting at most
    // sextuples a text); the page world writes the id first, so it is found without reading the rest.
    if (e.detail.length > 6 * MAX_CALL + 64) {
      const id = /^\{"id":(\d{1,15}),/.exec(e.detail.slice(0, 32));
      if (id) reply({ id: Number(id[1]), ok: false, error: 'call is over the limit of ' + MAX_CALL + ' bytes' });
      return;
    }
    let m;
    try { m = JSON.parse(e.detail); } catch { return; }
    if (!m || typeof m !== 'object' || typeof m.id !== 'number' || typeof m.op !== 'string') return;
    if (typeof m.args !== 'string') { reply({ id: m.id, ok: false, error: 'call arguments must be JSON text' }); return; }
    if (m.op.includes('\n')) { reply({ id: m.id, ok: false, error: 'unknown operation' }); return; }
    // The operation's name, a line feed, the arguments: the host checks the grant before reading them.
    const wire = m.op + '\n' + m.args;
    const size = utf8Length(wire);
    if (size > MAX_CALL) { reply({ id: m.id, ok: false, error: 'call of ' + size + ' bytes is over the limit of ' + MAX_CALL + ' bytes' }); return; }
    if (waiting.length - next >= MAX_WAITING) {
      reply({ id: m.id, ok: false, error: 'too many calls waiting (' + MAX_WAITING + '); call again once some have answered' });
      return;
    }
    waiting.push({ id: m.id, wire });
    pump();
  });
  // At most a few calls of this page are with the host at a time: a flood waits
  // here, in order, in the page's own process, and never crowds out the other
  // window's calls or swells the host's queues.
  function pump() {
    while (inFlight < MAX_IN_FLIGHT && next < waiting.length) {
      const call = waiting[next];
      waiting[next++] = undefined;
      inFlight++;
      channel.postMessage(call.wire).then(
        (value) => {
          let parsed = null;
          if (typeof value === 'string') { try { parsed = JSON.parse(value); } catch { parsed = null; } }
          reply({ id: call.id, ok: true, value: parsed });
        },
        (err) => reply({ id: call.id, ok: false, error: String(err && err.message !== undefined ? err.message : err) }))
        .then(() => { inFlight--; pump(); });
    }
    if (next === waiting.length) { waiting.length = 0; next = 0; }
    else if (next > 1024 && 2 * next > waiting.length) { waiting.splice(0, next); next = 0; }
  }
})();)JS";

// Bytes of a string in UTF-8, as the engine encodes it for the host: a lone
// surrogate becomes U+FFFD (3 bytes). Shared by both worlds.
constexpr std::string_view utf8_length_source = R"JS((s) => {
    let n = 0;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) { n += 4; i++; }
      else n += 3;
    }
    return n;
  })JS";

void fill(std::string& source, std::string_view marker, std::string_view value) {
    source.replace(source.find(marker), marker.size(), value);
}

}  // namespace

std::string page_world_script(std::string_view label, std::string_view origin) {
    std::string source{page_world_source};
    fill(source, "__OV_ORIGIN__", nlohmann::json(std::string(origin)).dump());
    fill(source, "__OV_LABEL__", nlohmann::json(std::string(label)).dump());
    fill(source, "__OV_MAX_CALL__", std::to_string(max_page_call_bytes));
    fill(source, "__OV_MAX_EVENT__", std::to_string(max_event_name_bytes));
    fill(source, "__OV_UTF8_LENGTH__", utf8_length_source);
    return source;
}

std::string bridge_script(std::string_view origin) {
    std::string source{bridge_source};
    fill(source, "__OV_ORIGIN__", nlohmann::json(std::string(origin)).dump());
    fill(source, "__OV_MAX_CALL__", std::to_string(max_page_call_bytes));
    fill(source, "__OV_UTF8_LENGTH__", utf8_length_source);
    return source;
}

}  // namespace shell::gtk
