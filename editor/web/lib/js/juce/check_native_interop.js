// Whether this page runs inside the plug-in's web view, i.e. whether the native side installed its
// transport before the page's scripts ran. Outside the plug-in (a page opened in a browser for
// styling work) native calls are refused with a clear error instead of hanging for ever.

/** The function the native side installs to receive one message text from the page, or null. */
export function getNativeTransport() {
  const bridge = typeof window === "undefined" ? undefined : window.__JUCE__;
  return bridge && typeof bridge.postToNative === "function" ? bridge.postToNative : null;
}

/** True when native calls can reach the plug-in. */
export function checkNativeInterop() {
  return getNativeTransport() !== null;
}

export const NATIVE_INTEROP_MISSING =
  "The plug-in bridge is not available: window.__JUCE__.postToNative was not installed";
