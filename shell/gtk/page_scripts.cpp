/*
 * Builds the two scripts that give the app's pages their host API. The page-world script turns an
 * invoke into a numbered promise and sends it out as a DOM event; the isolated-world script hands
 * the call to the host's message handler and sends the answer back as another event, which settles
 * the promise with the same id. listen and emit are built on invoke, and host events arrive as a
 * third DOM event, passed to the handlers stored under the event's name. Both scripts are
 * templates: their markers have to be filled before the text is valid to inject.
 */
#include <nlohmann/json.hpp>

#include "backend.hpp"

namespace shell::gtk {

namespace {

// Page world. Defines the frozen API before any page script runs. Calls and
// answers cross to the isolated bridge as DOM events carrying JSON strings:
// strings are the one kind of event detail both worlds read alike.
constexpr std::string_view page_world_source = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__OV_SHELL__')) return;
  const LABEL = __OV_LABEL__;
  const CALL = 'ov-shell:call', REPLY = 'ov-shell:reply', EVENT = 'ov-shell:event';
  const doc = document;
  const pending = new Map();
  const handlers = new Map();
  let nextCall = 0;
  // Taken before any page script runs, so a page cannot swap them under the API.
  const stringify = JSON.stringify, jsonParse = JSON.parse;
  const MAX_CALL = __OV_MAX_CALL__;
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
    let detail;
    try {
      detail = stringify({ id, op: String(op), args: args === undefined ? {} : args });
    } catch (err) {
      // A cycle, a BigInt, a throwing getter or toJSON.
      reject(err instanceof Error ? err : new TypeError('call arguments are not JSON: ' + String(err)));
      return;
    }
    if (detail.length > MAX_CALL) {
      reject(new RangeError('call of ' + detail.length + ' characters is over the limit of ' + MAX_CALL));
      return;
    }
    pending.set(id, { resolve, reject });
    doc.dispatchEvent(new CustomEvent(CALL, { detail }));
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
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovshell;
  if (!channel) return;
  const reply = (m) => document.dispatchEvent(new CustomEvent('ov-shell:reply', { detail: JSON.stringify(m) }));
  const MAX_CALL = __OV_MAX_CALL__;
  document.addEventListener('ov-shell:call', (e) => {
    if (typeof e.detail !== 'string') return;
    if (e.detail.length > MAX_CALL) {
      // Not parsed: the page world writes the id first, so it is found without reading the rest.
      const id = /^\{"id":(\d{1,15}),/.exec(e.detail.slice(0, 32));
      if (id) reply({ id: Number(id[1]), ok: false, error: 'call of ' + e.detail.length + ' characters is over the limit of ' + MAX_CALL });
      return;
    }
    let m;
    try { m = JSON.parse(e.detail); } catch { return; }
    if (!m || typeof m !== 'object' || typeof m.id !== 'number' || typeof m.op !== 'string') return;
    if (m.op.includes('\n')) { reply({ id: m.id, ok: false, error: 'unknown operation' }); return; }
    // The operation's name, a line feed, the arguments: the host checks the grant before reading them.
    channel.postMessage(m.op + '\n' + JSON.stringify(m.args === undefined ? {} : m.args)).then(
      (value) => {
        let parsed = null;
        if (typeof value === 'string') { try { parsed = JSON.parse(value); } catch { parsed = null; } }
        reply({ id: m.id, ok: true, value: parsed });
      },
      (err) => reply({ id: m.id, ok: false, error: String(err && err.message !== undefined ? err.message : err) }));
  });
})();)JS";

// Replaces the first occurrence of `marker` and no other, so a template may hold a marker once. If
// the marker is not found, find returns npos and replace throws std::out_of_range: a marker
// renamed in a script but not in the call that fills it fails here, before any script is injected.
void fill(std::string& source, std::string_view marker, std::string_view value) {
    source.replace(source.find(marker), marker.size(), value);
}

}  // namespace

// Makes the page-world script for one window. Both markers stand where JavaScript expects an
// expression, so what replaces them has to be complete source by itself.
std::string page_world_script(std::string_view label) {
    std::string source{page_world_source};
    // dump() adds the quotes and the escapes: the label main goes in as "main", and a quote inside
    // a label as \", so it cannot end the literal early. A label that is not valid UTF-8 makes
    // dump() throw.
    fill(source, "__OV_LABEL__", nlohmann::json(std::string(label)).dump());
    // Goes in as a bare number. invoke compares it with the length of the serialized call and
    // rejects a longer one with a RangeError, before the call gets an entry in `pending`.
    fill(source, "__OV_MAX_CALL__", std::to_string(max_page_call_bytes));
    return source;
}

// Takes no label: the bridge just relays, and the host knows the window from the content manager
// that the message came through.
std::string bridge_script() {
    std::string source{bridge_source};
    // The same constant as in page_world_script, so both ends agree on the limit. The bridge
    // measures again because a page script can dispatch the call event itself, without going
    // through invoke and its check.
    fill(source, "__OV_MAX_CALL__", std::to_string(max_page_call_bytes));
    return source;
}

}  // namespace shell::gtk
