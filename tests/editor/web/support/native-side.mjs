// A scripted stand-in for the native side of the page bridge. The page runs its own bridge module
// (/lib/js/juce/index.js); this file plays the plug-in behind window.__JUCE__.postToNative: it reads
// the call messages the page sends, records them as {name, args}, answers them with handlers the
// tests install and sends events through the page's backend, all in the documented wire format.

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

const PROTOCOL_VERSION = 1;

/** Every native call since the last reset, as {name, args} read from the call's JSON. */
export const calls = [];
const handlers = new Map();

function pageBackend() {
  return window.__JUCE__?.backend ?? null;
}

function sendToPage(message) {
  pageBackend()?.receiveFromNative(JSON.stringify({ v: PROTOCOL_VERSION, ...message }));
}

/** The native end of the transport: one call message text from the page. */
function postToNative(text) {
  const message = JSON.parse(text);
  if (message.v !== PROTOCOL_VERSION || message.type !== "call") {
    throw new Error("the stand-in plug-in got a message that is not a call: " + text);
  }
  const { id, fn: name, args } = message;
  calls.push({ name, args });
  // The function runs as the message arrives; its answer reaches the page afterwards, never
  // inside the page's call.
  let answer;
  try {
    answer = handlers.has(name)
      ? handlers.get(name)(...args)
      : Object.hasOwn(defaultAnswers, name) ? defaultAnswers[name] : null;
  } catch (error) {
    answer = Promise.reject(error);
  }
  Promise.resolve(answer).then(
    (value) => sendToPage({ type: "answer", id, value: value === undefined ? null : value }),
    (error) => sendToPage({ type: "error", id, message: String(error?.message ?? error) }),
  );
}

/** Answers the native function `name` with `handler(...args)` (its value or promise). */
export function setNativeFunction(name, handler) {
  handlers.set(name, handler);
}

export function callsTo(name) {
  return calls.filter((call) => call.name === name).map((call) => call.args);
}

/** Sends an event to the page as the editor does. */
export function emitEvent(eventId, payload) {
  sendToPage({ type: "event", event: eventId, value: payload === undefined ? null : payload });
}

/** How many listeners the page's bridge holds for eventId. */
export function listenerCount(eventId) {
  return pageBackend()?._listeners.get(String(eventId))?.size ?? 0;
}

/** Forgets the calls, the handlers and the page's event listeners. */
export function resetBridge() {
  calls.length = 0;
  handlers.clear();
  pageBackend()?._listeners.clear();
}

/**
 * Gives `window` what the native side injects before the page runs: the initialisation data and
 * the transport. A bridge the page already made is kept.
 */
export function installBridge(window, initialisationData = productInitialisationData) {
  const data = {};
  for (const [key, value] of Object.entries(initialisationData)) {
    data[key] = [value];
  }
  window.__JUCE__ = window.__JUCE__ ?? {};
  window.__JUCE__.initialisationData = data;
  window.__JUCE__.postToNative = postToNative;
}
