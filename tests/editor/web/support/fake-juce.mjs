// A scripted stand-in for the native side of the page bridge. Native calls are recorded as the
// JSON the real bridge would carry, answered by handlers the tests install, and events are
// delivered to the page's listeners the way the editor emits them.

export const productInitialisationData = {
  osName: "mac",
  vendorName: "Tarnwick by Orvale",
  productCode: "Plumora",
  productName: "Plumora Reverb Vode",
  productVersion: "1.0.5",
  productVersionName: "Vode",
  productBuildNumber: "1",
  productBuildTimestamp: "1791358049",
};

const defaultAnswers = {
  setParamValue: "true",
  setSettingValue: "true",
  setState: "true",
  setUIState: "true",
  fitWindowInRectangle: true,
  checkForUpdate: "",
  openProductURL: "",
};

/** Every native call since the last reset, as {name, args} with args passed through JSON. */
export const calls = [];
const handlers = new Map();
const listeners = new Map();

export function getNativeFunction(name) {
  return async (...args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    if (handlers.has(name)) {
      return handlers.get(name)(...args);
    }
    return Object.hasOwn(defaultAnswers, name) ? defaultAnswers[name] : null;
  };
}

/** Answers the native function `name` with `handler(...args)` (its value or promise). */
export function setNativeFunction(name, handler) {
  handlers.set(name, handler);
}

export function callsTo(name) {
  return calls.filter((call) => call.name === name).map((call) => call.args);
}

/** Sends an event to the page as the editor does: listeners in order of registration. */
export function emitEvent(eventId, payload) {
  for (const callback of listeners.get(eventId) ?? []) {
    callback(payload);
  }
}

export function listenerCount(eventId) {
  return listeners.get(eventId)?.length ?? 0;
}

export function resetBridge() {
  calls.length = 0;
  handlers.clear();
  listeners.clear();
}

/** Gives `window` the bridge globals the native side injects before the page runs. */
export function installBridge(window, initialisationData = productInitialisationData) {
  const data = {};
  for (const [key, value] of Object.entries(initialisationData)) {
    data[key] = [value];
  }
  window.__JUCE__ = {
    initialisationData: data,
    backend: {
      addEventListener(eventId, callback) {
        if (!listeners.has(eventId)) {
          listeners.set(eventId, []);
        }
        listeners.get(eventId).push(callback);
        return [eventId, callback];
      },
      removeEventListener([eventId, callback]) {
        const list = listeners.get(eventId) ?? [];
        const at = list.indexOf(callback);
        if (at >= 0) {
          list.splice(at, 1);
        }
      },
    },
  };
}
