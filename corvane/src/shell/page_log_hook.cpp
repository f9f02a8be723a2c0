/*
 * Holds the page's side of error logging as one JavaScript literal, in which three hooks feed a
 * single sender that turns values into text.
 */
#include "shell/page_log_hook.h"

namespace shell {

QString page_log_hook_script() {
    // Failures inside send are swallowed, because a rejected page_log call would otherwise raise
    // another unhandled rejection and be reported again. An Error is logged by its stack; a cyclic
    // object, which JSON.stringify refuses, falls back to String.
    return QStringLiteral(R"JS((function () {
  if (window.__zorvikPageLog) return;
  window.__zorvikPageLog = true;
  var text = function (p) {
    if (p && p.stack) return String(p.stack);
    if (p && typeof p === "object") {
      try { return JSON.stringify(p); } catch (e) { return String(p); }
    }
    return String(p);
  };
  var send = function (kind, parts) {
    try {
      var api = window.__ZORVIK__;
      if (!api || !api.core || !api.core.invoke) return;
      var line = kind + " " + location.pathname + " " + Array.prototype.map.call(parts, text).join(" ");
      var call = api.core.invoke("page_log", { line: line.slice(0, 4000) });
      if (call && call.catch) call.catch(function () {});
    } catch (e) {}
  };
  var originalError = console.error;
  console.error = function () {
    send("error", arguments);
    return originalError.apply(this, arguments);
  };
  window.addEventListener("error", function (event) {
    send("uncaught", [event.message, event.error]);
  });
  window.addEventListener("unhandledrejection", function (event) {
    send("rejection", [event.reason]);
  });
})();)JS");
}

}  // namespace shell
