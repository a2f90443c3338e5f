/*
 * Builds the script that carries calls between page events and the host's message handler. A call
 * arrives as an ov-shell:call event, is checked for shape and size, waits in a queue, and is
 * posted by pump while fewer than eight are in flight. Each settled post frees its slot, pumps
 * again and answers with an ov-shell:reply event carrying the call's id, so replies may come out
 * of order. Used queue slots are cut in bulk: with 2000 entries, once next reaches 1025.
 */
#include <nlohmann/json.hpp>

#include "gtk/backend.hpp"
#include "shell/page_world.hpp"

namespace shell::gtk {

namespace {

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

// Replaces the first occurrence only, so each marker must stand once in the template. A missing
// marker makes find return npos, and replace then throws std::out_of_range.
void fill(std::string& source, std::string_view marker, std::string_view value) {
    source.replace(source.find(marker), marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view origin) {
    std::string source{bridge_source};
    // Dumping as JSON adds the quotes and escapes, making the origin a complete string literal. It
    // must be scheme, two slashes and host with no trailing slash, since the script compares it
    // exactly.
    fill(source, "__OV_ORIGIN__", nlohmann::json(std::string(origin)).dump());
    // Goes in as a bare number because the script calculates with it: a limit of 1000 would drop
    // event text over 6064 characters unparsed.
    fill(source, "__OV_MAX_CALL__", std::to_string(max_page_call_bytes));
    // Must be an expression that yields a function, as it becomes the value of utf8Length. The
    // limit counts bytes, while a JavaScript length counts UTF-16 units: "é" is one unit but two
    // bytes.
    fill(source, "__OV_UTF8_LENGTH__", utf8_length_script());
    return source;
}

}  // namespace shell::gtk
