// The page side of the plug-in bridge, against a fake native side that speaks the wire format.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { pathToFileURL } from "node:url";
import path from "node:path";

const moduleUrl = pathToFileURL(path.resolve("editor/web/lib/js/juce/index.js")).href;
let loadCount = 0;

/** A fresh page with the native transport installed; returns the module and what was posted. */
async function loadPage({ withTransport = true, initialisationData } = {}) {
  const dom = new JSDOM("<!doctype html><html><body></body></html>");
  globalThis.window = dom.window;
  const posted = [];
  if (withTransport || initialisationData) {
    window.__JUCE__ = {};
    if (initialisationData) window.__JUCE__.initialisationData = initialisationData;
    if (withTransport) window.__JUCE__.postToNative = (text) => posted.push(JSON.parse(text));
  }
  const bridge = await import(moduleUrl + "?page=" + ++loadCount);
  return { bridge, posted, backend: window.__JUCE__.backend };
}

const answer = (backend, id, value) =>
  backend.receiveFromNative(JSON.stringify({ v: 1, type: "answer", id, value }));
const event = (backend, name, value) =>
  backend.receiveFromNative(JSON.stringify({ v: 1, type: "event", event: name, value }));

let warnings;
beforeEach(() => {
  warnings = [];
  console.warn = (...args) => warnings.push(args.join(" "));
  console.error = (...args) => warnings.push(args.join(" "));
});

test("a native call posts one call message and resolves with its answer", async () => {
  const { bridge, posted, backend } = await loadPage();
  const promise = bridge.getNativeFunction("getPluginState")("Decay", "Width");
  assert.equal(posted.length, 1);
  const call = posted[0];
  assert.deepEqual(Object.keys(call), ["v", "type", "id", "fn", "args"]);
  assert.deepEqual({ ...call, id: 0 }, { v: 1, type: "call", id: 0, fn: "getPluginState", args: ["Decay", "Width"] });
  answer(backend, call.id, { isBypassed: false, params: null });
  assert.deepEqual(await promise, { isBypassed: false, params: null });
});

test("answers settle their own calls whatever order they arrive in, and only once", async () => {
  const { bridge, posted, backend } = await loadPage();
  const set = bridge.getNativeFunction("setParamValue");
  const first = set(1, 40);
  const second = set(1, 60);
  const [a, b] = posted.map((m) => m.id);
  assert.notEqual(a, b);
  answer(backend, b, "second");
  answer(backend, a, "first");
  answer(backend, a, "late duplicate");
  assert.equal(await first, "first");
  assert.equal(await second, "second");
});

test("an error message rejects the call with the function's name and the native text", async () => {
  const { bridge, posted, backend } = await loadPage();
  const promise = bridge.getNativeFunction("fitWindowInRectangle")("wide");
  backend.receiveFromNative(JSON.stringify({ v: 1, type: "error", id: posted[0].id, message: "width is not a number" }));
  await assert.rejects(promise, /fitWindowInRectangle: width is not a number/);
});

test("an answer without a value resolves with null", async () => {
  const { bridge, posted, backend } = await loadPage();
  const promise = bridge.getNativeFunction("checkForUpdate")();
  backend.receiveFromNative(JSON.stringify({ v: 1, type: "answer", id: posted[0].id }));
  assert.equal(await promise, null);
});

test("values JSON cannot carry are sent as null; unsendable arguments reject without posting", async () => {
  const { bridge, posted } = await loadPage();
  bridge.getNativeFunction("setParamValue")(0, NaN, undefined);
  assert.deepEqual(posted[0].args, [0, null, null]);
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(bridge.getNativeFunction("setState")(cyclic), /setState: arguments cannot be sent/);
  assert.equal(posted.length, 1);
});

test("without the native transport every call rejects at once", async () => {
  const { bridge } = await loadPage({ withTransport: false });
  assert.equal(bridge.checkNativeInterop(), false);
  await assert.rejects(bridge.getNativeFunction("getPluginState")(), /bridge is not available/);
});

test("a transport that throws rejects the call and leaves nothing pending", async () => {
  const { bridge } = await loadPage();
  window.__JUCE__.postToNative = () => {
    throw new Error("view closed");
  };
  await assert.rejects(bridge.getNativeFunction("setUIState")({}), /did not take the call \(view closed\)/);
});

test("events reach every listener of their id with their one value; removed listeners stop", async () => {
  const { backend } = await loadPage();
  const seen = [];
  const token = backend.addEventListener("juce::param", (value) => seen.push(["a", value]));
  backend.addEventListener("juce::param", (value) => seen.push(["b", value]));
  backend.addEventListener("juce::draw", (value) => seen.push(["draw", value]));
  event(backend, "juce::param", { index: 1, value: 42.5 });
  backend.removeEventListener(token);
  event(backend, "juce::param", { index: 2, value: 0 });
  event(backend, "juce::versioncheck", null);
  assert.deepEqual(seen, [
    ["a", { index: 1, value: 42.5 }],
    ["b", { index: 1, value: 42.5 }],
    ["b", { index: 2, value: 0 }],
  ]);
});

test("a failing listener is logged and the next one still runs", async () => {
  const { backend } = await loadPage();
  const seen = [];
  backend.addEventListener("juce::bypass", () => {
    throw new Error("boom");
  });
  backend.addEventListener("juce::bypass", (value) => seen.push(value));
  event(backend, "juce::bypass", { isBypassed: true });
  assert.deepEqual(seen, [{ isBypassed: true }]);
  assert.equal(warnings.length, 1);
});

test("malformed or foreign messages from the native side are ignored with a warning", async () => {
  const { bridge, posted, backend } = await loadPage();
  const promise = bridge.getNativeFunction("getPluginPrograms")();
  for (const message of ["{not json", "42", "null", JSON.stringify({ v: 2, type: "answer", id: posted[0].id, value: 1 }),
                         JSON.stringify({ v: 1, type: "shout" })]) {
    backend.receiveFromNative(message);
  }
  assert.equal(warnings.length, 5);
  answer(backend, posted[0].id, { categories: [] });
  assert.deepEqual(await promise, { categories: [] });
});

test("initialisation data set by the native side is kept; a page without it gets an empty object", async () => {
  await loadPage({ initialisationData: { productName: ["Plumora Reverb Vode"] } });
  assert.equal(window.__JUCE__.initialisationData.productName[0], "Plumora Reverb Vode");
  await loadPage({ withTransport: false });
  assert.deepEqual(window.__JUCE__.initialisationData, {});
});

test("a listener argument that is not a function is refused", async () => {
  const { backend } = await loadPage();
  assert.throws(() => backend.addEventListener("juce::draw", "redraw"), TypeError);
});

test("a second copy of the module shares the first copy's backend", async () => {
  const { bridge, posted, backend } = await loadPage();
  const again = await import(moduleUrl + "?copy=" + ++loadCount);
  assert.equal(window.__JUCE__.backend, backend);
  const promise = again.getNativeFunction("getPluginPrograms")();
  answer(backend, posted[0].id, "list");
  assert.equal(await promise, "list");
  assert.equal(typeof bridge.getNativeFunction, "function");
});
