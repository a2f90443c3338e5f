(() => {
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
})();
