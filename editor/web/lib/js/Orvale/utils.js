// Small helpers of the page framework: pacing of calls and the calls into the native side.
import { getNativeFunction } from "/lib/js/juce/index.js";

/**
 * Runs `callback` at once, then drops every further call until `delay` ms have passed.
 * Dropped calls are not postponed: pacing meters and drags wants the newest value, not a queue.
 */
export function throttle(callback, delay) {
  let waiting = false;
  return function (...args) {
    if (waiting) {
      return undefined;
    }
    waiting = true;
    setTimeout(() => {
      waiting = false;
    }, delay);
    return callback.apply(this, args);
  };
}

/**
 * Runs `callback` `delay` ms after the first call, with that call's arguments; calls made while
 * one is pending are ignored. `cancel()` drops the pending run.
 */
export function delay(callback, delay) {
  let timer = null;
  const scheduled = function (...args) {
    if (timer !== null) {
      return;
    }
    timer = setTimeout(() => {
      timer = null;
      callback.apply(this, args);
    }, delay);
  };
  scheduled.cancel = () => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
  };
  return scheduled;
}

/** An initialisation data value as text: empty when the native side did not give it. */
export function juceDataText(name) {
  const value = getJuceData(name);
  return value === undefined || value === null ? "" : String(value);
}

/** Own-property test that works whatever the object itself defines. */
export function hasOwnProperty(obj, name) {
  return obj !== null && obj !== undefined && Object.prototype.hasOwnProperty.call(obj, name);
}

/** Calls a native function; an empty name answers null without calling anything. */
export function callNativeFunction(name, ...args) {
  if (!name) {
    return Promise.resolve(null);
  }
  try {
    return Promise.resolve(getNativeFunction(name)(...args));
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Sends a parameter's plain value to the host parameter with that index. */
export function sendParameterValue({ id, value }) {
  return callNativeFunction("setParamValue", id, value)
    .then((answer) => (typeof answer === "string" ? JSON.parse(answer) : answer))
    .catch((error) => {
      console.error("setParamValue failed", error);
      return null;
    });
}

export function addJuceEventListener(name, callback) {
  return window.__JUCE__.backend.addEventListener(name, callback);
}
