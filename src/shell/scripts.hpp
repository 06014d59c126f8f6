// The shell's start-up script, run in the top frame at document start, before the page's script.
#pragma once

#include <string>

namespace quorvane {

// The native-window flag, the command bridge and the dialog service's alert and confirm.
inline std::string startup_script() {
    // Captures the bridge handler before the page's script runs. invoke sends the call as JSON
    // text through a replacer that throws on functions, symbols, bigints and non-finite numbers;
    // otherwise JSON.stringify would silently drop them or turn them into null. Such a throw
    // becomes a rejected promise rather than a message sent. The shell's answer arrives as JSON
    // text that parse turns into a value, and a shell error rejects. The window properties are
    // defined as non-writable and non-configurable, so the page cannot replace them. alert ignores
    // failures, and confirm returns a promise instead of a boolean.
    return R"JS((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.quorvane;
  // The call goes as JSON text, so that nothing in it is dropped on the way without an answer:
  // what JSON cannot carry is refused here, at once.
  const jsonOnly = (key, value) => {
    const kind = typeof value;
    if (kind === "function" || kind === "symbol" || kind === "bigint" || (kind === "number" && !Number.isFinite(value))) {
      throw new TypeError(`the value under "${key}" is ${kind === "number" ? String(value) : "a " + kind}, which is not JSON`);
    }
    return value;
  };
  // The shell answers with the JSON text; parsing it here is far cheaper than in the shell.
  const parse = (text) => {
    try {
      return JSON.parse(text);
    } catch {
      throw new Error("The answer is not valid JSON");
    }
  };
  // Resolves with the command's JSON answer; rejects with an Error whose message is its text.
  const invoke = (cmd, args = {}, options) => {
    let text;
    try {
      text = JSON.stringify({ cmd, args, options: options ?? null }, jsonOnly);
    } catch (e) {
      return Promise.reject(new Error(`The call cannot be sent: ${e instanceof Error ? e.message : String(e)}`));
    }
    return handler.postMessage(text).then(parse);
  };
  const define = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
  define("__QUORVANE_NATIVE__", true);
  define("__QUORVANE_BRIDGE__", Object.freeze({ invoke }));
  // alert does not wait for its answer; confirm gives the promise of the dialog service's answer.
  window.alert = (message) => {
    invoke("plugin:dialog|message", { message: String(message) }).catch(() => {});
  };
  window.confirm = (message) => invoke("plugin:dialog|confirm", { message: String(message) });
})();
)JS";
}

}  // namespace quorvane
