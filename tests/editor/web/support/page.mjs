// Helpers shared by the page tests.

export * from "./native-side.mjs";

/** Runs the animation frames requested so far (not those they request in turn). */
export function runFrames() {
  const frames = globalThis.__pageTestFrames;
  const due = [...frames.entries()];
  frames.clear();
  for (const [, callback] of due) {
    callback(performance.now());
  }
  return due.length;
}

export function pendingFrameCount() {
  return globalThis.__pageTestFrames.size;
}

/** Lets promise chains and queued tasks run (native answers arrive as such). */
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

export function pointer(type, init = {}) {
  return new window.PointerEvent(type, { bubbles: true, cancelable: true, composed: true, button: 0, ...init });
}

export function mouse(type, init = {}) {
  return new window.MouseEvent(type, { bubbles: true, cancelable: true, composed: true, button: 0, ...init });
}

export function key(type, keyName, init = {}) {
  return new window.KeyboardEvent(type, { bubbles: true, cancelable: true, composed: true, key: keyName, ...init });
}

/** Sets the window's inner size as the web view would report it. */
export function setWindowSize(width, height) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: height });
}

/** Gives an element the layout box sizes jsdom does not compute. */
export function setBox(element, { width = 0, height = 0 }) {
  Object.defineProperty(element, "offsetWidth", { configurable: true, value: width });
  Object.defineProperty(element, "offsetHeight", { configurable: true, value: height });
}

/** Captures console output of one kind while `fn` runs; answers the joined lines. */
export async function captureConsole(kind, fn) {
  const original = console[kind];
  const lines = [];
  console[kind] = (...args) => lines.push(args.map(String).join(" "));
  try {
    await fn();
  } finally {
    console[kind] = original;
  }
  return lines;
}

/**
 * Replaces setTimeout and clearTimeout with a clock that moves only on tick(ms), so pacing can
 * be tested to the millisecond on any Node version. restore() puts the real timers back.
 */
export function installFakeTimers() {
  const realSetTimeout = globalThis.setTimeout;
  const realClearTimeout = globalThis.clearTimeout;
  const timers = new Map();
  let now = 0;
  let nextId = 1;
  globalThis.setTimeout = (callback, ms = 0, ...args) => {
    const id = nextId++;
    timers.set(id, { at: now + Math.max(0, Number(ms) || 0), callback, args });
    return id;
  };
  globalThis.clearTimeout = (id) => {
    timers.delete(id);
  };
  return {
    get now() {
      return now;
    },
    tick(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, timer] of timers) {
          if (timer.at <= end && (due === null || timer.at < due.timer.at)) {
            due = { id, timer };
          }
        }
        if (due === null) {
          break;
        }
        timers.delete(due.id);
        now = due.timer.at;
        due.timer.callback(...due.timer.args);
      }
      now = end;
    },
    restore() {
      globalThis.setTimeout = realSetTimeout;
      globalThis.clearTimeout = realClearTimeout;
    },
  };
}
