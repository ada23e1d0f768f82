// The browser environment of the page tests: one jsdom window per test process whose globals
// the page modules (and Lit) find where a web view would put them, the native bridge's globals,
// and the start-up script load.js run as the root document runs it.
import { readFileSync } from "node:fs";
import { runInThisContext } from "node:vm";
import { JSDOM } from "jsdom";
import { installBridge } from "./native-side.mjs";

const dom = new JSDOM("<!DOCTYPE html><html><head></head><body></body></html>", {
  url: "http://localhost/",
});
const { window } = dom;

// DOM events must be jsdom's own, or dispatching them on jsdom nodes fails.
const replaced = ["Event", "EventTarget", "CustomEvent", "navigator"];
for (const name of Object.getOwnPropertyNames(window)) {
  if (name in globalThis && !replaced.includes(name)) {
    continue;
  }
  // Plain writable values, so that a test may still swap a global for its own.
  try {
    Object.defineProperty(globalThis, name, { value: window[name], configurable: true, writable: true });
  } catch {
    // A few of Node's own globals cannot be redefined; the page does not use them.
  }
}
for (const [name, value] of [["window", window], ["document", window.document], ["self", window]]) {
  Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
}

// jsdom has no pointer events nor pointer capture.
if (typeof window.PointerEvent !== "function") {
  window.PointerEvent = class PointerEvent extends window.MouseEvent {
    constructor(type, init = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
      this.pointerType = init.pointerType ?? "mouse";
    }
  };
  globalThis.PointerEvent = window.PointerEvent;
}
const captures = new WeakMap();
window.Element.prototype.setPointerCapture = function (pointerId) {
  captures.set(this, pointerId);
};
window.Element.prototype.releasePointerCapture = function (pointerId) {
  if (captures.get(this) === pointerId) {
    captures.delete(this);
  }
};
window.Element.prototype.hasPointerCapture = function (pointerId) {
  return captures.get(this) === pointerId;
};

// ...nor their "on" handler properties, which the page sets for the duration of a drag.
for (const type of ["pointerdown", "pointermove", "pointerup", "pointercancel"]) {
  const slot = Symbol(type);
  Object.defineProperty(window.HTMLElement.prototype, "on" + type, {
    configurable: true,
    get() {
      return this[slot]?.handler ?? null;
    },
    set(handler) {
      if (this[slot]) {
        this.removeEventListener(type, this[slot].listener);
        this[slot] = undefined;
      }
      if (typeof handler === "function") {
        const listener = (evt) => handler.call(this, evt);
        this.addEventListener(type, listener);
        this[slot] = { handler, listener };
      }
    },
  });
}

// Animation frames run only when a test asks for them (see frames in page.mjs).
const pendingFrames = new Map();
let nextFrameId = 1;
window.requestAnimationFrame = (callback) => {
  const id = nextFrameId++;
  pendingFrames.set(id, callback);
  return id;
};
window.cancelAnimationFrame = (id) => {
  pendingFrames.delete(id);
};
globalThis.requestAnimationFrame = window.requestAnimationFrame;
globalThis.cancelAnimationFrame = window.cancelAnimationFrame;
globalThis.__pageTestFrames = pendingFrames;

installBridge(window);

const loadScript = new URL("../../../../editor/web/lib/js/load.js", import.meta.url);
runInThisContext(readFileSync(loadScript, "utf8"), { filename: loadScript.pathname });
