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
  const parse = (text) => { try { return JSON.parse(text); } catch { return undefined; } };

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
      detail = JSON.stringify({ id, op: String(op), args: args === undefined ? {} : args });
    } catch (err) { reject(err); return; }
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
  document.addEventListener('ov-shell:call', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch { return; }
    if (!m || typeof m !== 'object' || typeof m.id !== 'number' || typeof m.op !== 'string') return;
    channel.postMessage(JSON.stringify({ op: m.op, args: m.args })).then(
      (value) => {
        let parsed = null;
        if (typeof value === 'string') { try { parsed = JSON.parse(value); } catch { parsed = null; } }
        reply({ id: m.id, ok: true, value: parsed });
      },
      (err) => reply({ id: m.id, ok: false, error: String(err && err.message !== undefined ? err.message : err) }));
  });
})();)JS";

}  // namespace

std::string page_world_script(std::string_view label) {
    std::string source{page_world_source};
    const std::string_view marker = "__OV_LABEL__";
    source.replace(source.find(marker), marker.size(), nlohmann::json(std::string(label)).dump());
    return source;
}

std::string bridge_script() { return std::string{bridge_source}; }

}  // namespace shell::gtk
