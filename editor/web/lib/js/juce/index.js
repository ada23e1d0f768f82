// Page side of the bridge between the editor page and the plug-in.
//
// What the page uses:
//   getNativeFunction(name)            -> async function; calling it with any JSON-able arguments
//                                         resolves with the native answer
//   window.__JUCE__.initialisationData -> {name: [value, ...]}, set by the native side before any
//                                         page script runs (each value list has one element here)
//   window.__JUCE__.backend.addEventListener(eventId, callback) -> token for removeEventListener
//
// Wire format, version 1. Every message is one JSON text holding one object whose first members are
// "v" (the protocol version, 1) and "type". Numbers, strings, booleans, null, arrays and objects
// travel as JSON does; values JSON cannot hold (undefined, NaN, functions) arrive as null.
//
//   page -> native, through window.__JUCE__.postToNative(text), a function the native side installs:
//     {"v":1,"type":"call","id":<integer>,"fn":<function name>,"args":[<argument>, ...]}
//     "id" comes right after "type" so the native side can still answer a message too large to read.
//
//   native -> page, through window.__JUCE__.backend.receiveFromNative(text):
//     {"v":1,"type":"answer","id":<integer>,"value":<answer>}     resolves the call's promise
//     {"v":1,"type":"error","id":<integer>,"message":<text>}      rejects it with Error(message)
//     {"v":1,"type":"event","event":<event id>,"value":<payload>} calls the event's listeners
//
// Each call gets exactly one answer or error; an answer for an unknown id (a call from before a
// reload) is ignored. Messages of another version or shape are ignored with a console warning.
// Listener exceptions are logged and do not stop the other listeners.

import { getNativeTransport, NATIVE_INTEROP_MISSING } from "./check_native_interop.js";

export const PROTOCOL_VERSION = 1;

class Backend {
  constructor() {
    this._listeners = new Map(); // event id -> Map(listener id -> callback)
    this._nextListenerId = 1;
    this._pending = new Map(); // call id -> {resolve, reject, name}
    this._nextCallId = 1;
  }

  /** Registers callback for eventId; returns a token for removeEventListener. */
  addEventListener(eventId, callback) {
    if (typeof callback !== "function") {
      throw new TypeError("addEventListener needs a function for " + String(eventId));
    }
    const key = String(eventId);
    if (!this._listeners.has(key)) this._listeners.set(key, new Map());
    const listenerId = this._nextListenerId++;
    this._listeners.get(key).set(listenerId, callback);
    return [key, listenerId];
  }

  removeEventListener(token) {
    if (!Array.isArray(token) || token.length !== 2) return;
    const listeners = this._listeners.get(token[0]);
    if (listeners) listeners.delete(token[1]);
  }

  /** Entry point of the native side: one message text (an already parsed object is accepted too). */
  receiveFromNative(message) {
    let data = message;
    if (typeof message === "string") {
      try {
        data = JSON.parse(message);
      } catch (error) {
        console.warn("Bridge: unreadable message from the plug-in", error);
        return;
      }
    }
    if (data === null || typeof data !== "object" || data.v !== PROTOCOL_VERSION) {
      console.warn("Bridge: ignored a message of unknown form", data);
      return;
    }
    switch (data.type) {
      case "answer":
        this._settle(data.id, (pending) => pending.resolve(data.value === undefined ? null : data.value));
        break;
      case "error":
        this._settle(data.id, (pending) =>
          pending.reject(new Error(pending.name + ": " + String(data.message ?? "native call failed"))));
        break;
      case "event":
        this._dispatch(String(data.event), data.value === undefined ? null : data.value);
        break;
      default:
        console.warn("Bridge: ignored a message of unknown type", data.type);
    }
  }

  /** Sends one call; the returned promise settles with its answer. */
  _call(name, args) {
    const transport = getNativeTransport();
    if (transport === null) return Promise.reject(new Error(NATIVE_INTEROP_MISSING));
    const id = this._nextCallId++;
    let text;
    try {
      text = JSON.stringify({ v: PROTOCOL_VERSION, type: "call", id, fn: name, args });
    } catch (error) {
      return Promise.reject(new Error(name + ": arguments cannot be sent (" + error.message + ")"));
    }
    return new Promise((resolve, reject) => {
      this._pending.set(id, { resolve, reject, name });
      try {
        transport.call(window.__JUCE__, text);
      } catch (error) {
        this._pending.delete(id);
        reject(new Error(name + ": the plug-in did not take the call (" + error.message + ")"));
      }
    });
  }

  _settle(id, action) {
    const pending = this._pending.get(id);
    if (pending === undefined) return;
    this._pending.delete(id);
    action(pending);
  }

  _dispatch(eventId, value) {
    const listeners = this._listeners.get(eventId);
    if (!listeners) return;
    for (const callback of [...listeners.values()]) {
      try {
        callback(value);
      } catch (error) {
        console.error("Bridge: listener of " + eventId + " failed", error);
      }
    }
  }
}

function installBridge() {
  const root = (window.__JUCE__ = window.__JUCE__ || {});
  if (root.initialisationData === undefined || root.initialisationData === null) {
    root.initialisationData = {};
  }
  // A second copy of this module (loaded under another URL) shares the first one's backend.
  if (!(root.backend instanceof Object) || typeof root.backend.receiveFromNative !== "function") {
    root.backend = new Backend();
  }
  return root.backend;
}

const backend = installBridge();

/** An async function that calls the native function name with its arguments. */
export function getNativeFunction(name) {
  const functionName = String(name);
  return (...args) => backend._call(functionName, args);
}

export { getNativeTransport, checkNativeInterop } from "./check_native_interop.js";
