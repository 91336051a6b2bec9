/*
 * Holds the script that carries calls out of the page and events into it. A call is posted as JSON
 * text tagged with its `kind`, and the answer text settles the promise. Events come back through
 * `__VARNO_DELIVER__`, which parses the payload once and passes it to the listeners stored under
 * that name.
 */
#include "gui/app/src/shell/bridge_script.hpp"

namespace varno::desktop {

// Each `listen` wraps its function in a new closure, so one function registered twice runs twice
// and each returned remover drops only its own entry. Delivery walks a copy of the set and then
// returns the size left: of two listeners, one removing itself, both run and the result is 1.
std::string_view bridge_script() {
  return R"JS((() => {
  "use strict";
  if (window.__VARNO_BRIDGE__ || !window.webkit || !window.webkit.messageHandlers.varno) return;
  const handler = window.webkit.messageHandlers.varno;
  // Every answer is a JSON text: {"ok": value} or {"error": text}; a rejection is always a text.
  const post = (message) =>
    handler.postMessage(JSON.stringify(message)).then((text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, "error")) throw String(answer.error);
      return answer.ok;
    });
  const listeners = new Map();
  Object.defineProperty(window, "__VARNO_DELIVER__", {
    value: (name, payloadText) => {
      const set = listeners.get(name);
      if (!set) return 0;
      const payload = JSON.parse(payloadText);
      for (const listener of [...set]) {
        try {
          listener(payload);
        } catch (e) {
          console.error(e);
        }
      }
      return set.size;
    },
  });
  const bridge = Object.freeze({
    invoke: (name, args) => post({ kind: "invoke", name: String(name), args: args === undefined ? {} : args }),
    listen: (event, listener) => {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const set = listeners.get(name);
      const entry = (payload) => listener(payload);
      set.add(entry);
      return () => set.delete(entry);
    },
    windowOp: (op, direction) =>
      post({ kind: "window", op: String(op), direction: direction === undefined ? null : String(direction) }).then(
        () => undefined,
      ),
    pickFolder: (start) => post({ kind: "pick", start: start === undefined || start === null ? "" : String(start) }),
  });
  Object.defineProperty(window, "__VARNO_BRIDGE__", { value: bridge });
})();
)JS";
}

} // namespace varno::desktop
