import { afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { runInThisContext } from "node:vm";
import {
  addJuceEventListener,
  callNativeFunction,
  hasOwnProperty,
  sendParameterValue,
  throttle,
} from "/lib/js/Orvale.js";
import { delay } from "/lib/js/Orvale/utils.js";
import {
  callsTo,
  emitEvent,
  installBridge,
  installFakeTimers,
  resetBridge,
  setNativeFunction,
} from "./support/page.mjs";

describe("throttle", () => {
  let clock;
  beforeEach(() => {
    clock = installFakeTimers();
  });
  afterEach(() => clock.restore());

  test("runs the first call at once and drops calls inside the window", () => {
    const seen = [];
    const paced = throttle((value) => seen.push([clock.now, value]), 30);
    paced("a");
    clock.tick(10);
    paced("b");
    clock.tick(19);
    paced("c");
    clock.tick(1);
    paced("d");
    clock.tick(100);
    assert.deepEqual(seen, [
      [0, "a"],
      [30, "d"],
    ]);
  });

  test("answers what the callback answers and keeps the caller as this", () => {
    const owner = { factor: 3, run: throttle(function (v) { return this.factor * v; }, 10) };
    assert.equal(owner.run(2), 6);
    assert.equal(owner.run(2), undefined);
  });
});

describe("delay", () => {
  let clock;
  beforeEach(() => {
    clock = installFakeTimers();
  });
  afterEach(() => clock.restore());

  test("runs once after the delay with the first call's arguments", () => {
    const seen = [];
    const later = delay((value) => seen.push([clock.now, value]), 50);
    later("first");
    clock.tick(20);
    later("second");
    clock.tick(30);
    assert.deepEqual(seen, [[50, "first"]]);
    later("third");
    clock.tick(50);
    assert.deepEqual(seen, [
      [50, "first"],
      [100, "third"],
    ]);
  });

  test("cancel drops the pending run and lets a new one be scheduled", () => {
    const seen = [];
    const later = delay((value) => seen.push(value), 50);
    later("dropped");
    clock.tick(49);
    later.cancel();
    clock.tick(10);
    assert.deepEqual(seen, []);
    later("kept");
    clock.tick(50);
    assert.deepEqual(seen, ["kept"]);
  });
});

describe("native calls", () => {
  beforeEach(() => resetBridge());

  test("an empty name calls nothing and answers null", async () => {
    assert.equal(await callNativeFunction(""), null);
    assert.equal(await callNativeFunction(undefined), null);
  });

  test("arguments reach the named function and its answer comes back", async () => {
    setNativeFunction("getPluginPrograms", (...args) => ({ got: args }));
    assert.deepEqual(await callNativeFunction("getPluginPrograms", 1, "two"), { got: [1, "two"] });
    assert.deepEqual(callsTo("getPluginPrograms"), [[1, "two"]]);
  });

  test("sendParameterValue calls setParamValue with index and value", async () => {
    assert.equal(await sendParameterValue({ id: 3, value: 0.25 }), true);
    assert.deepEqual(callsTo("setParamValue"), [[3, 0.25]]);
  });

  test("sendParameterValue survives an answer that is not JSON and a failing call", async () => {
    setNativeFunction("setParamValue", () => "not json");
    assert.equal(await sendParameterValue({ id: 0, value: 1 }), null);
    setNativeFunction("setParamValue", () => {
      throw new Error("bridge gone");
    });
    assert.equal(await sendParameterValue({ id: 0, value: 1 }), null);
  });

  test("addJuceEventListener listens to the bridge's events", () => {
    const seen = [];
    addJuceEventListener("juce::track", (data) => seen.push(data));
    emitEvent("juce::track", { name: "Bus 1" });
    assert.deepEqual(seen, [{ name: "Bus 1" }]);
  });
});

test("hasOwnProperty ignores inherited names and an object's own method", () => {
  const obj = Object.create({ inherited: 1 });
  obj.hasOwnProperty = () => true;
  obj.own = undefined;
  assert.equal(hasOwnProperty(obj, "own"), true);
  assert.equal(hasOwnProperty(obj, "inherited"), false);
  assert.equal(hasOwnProperty(null, "own"), false);
  assert.equal(hasOwnProperty(Object.create(null), "x"), false);
});

describe("start-up script", () => {
  const script = readFileSync(new URL("../../../editor/web/lib/js/load.js", import.meta.url), "utf8");
  const run = (data) => {
    document.head.innerHTML = "";
    installBridge(window, data);
    runInThisContext(script);
  };
  afterEach(() => installBridge(window));

  test("titles the page and loads the entry module, then the two style sheets in order", () => {
    run();
    assert.equal(document.title, "Plumora Reverb Vode");
    const children = [...document.head.querySelectorAll("script, link")];
    assert.deepEqual(
      children.map((el) => [el.tagName, el.getAttribute("type"), el.getAttribute("src") ?? el.getAttribute("href")]),
      [
        ["SCRIPT", "module", "js/main-vode.js"],
        ["LINK", null, "lib/css/Orvale.css"],
        ["LINK", null, "css/Plumora.css"],
      ],
    );
    assert.equal(getJuceData("productBuildTimestamp"), "1791358049");
  });

  test("without a version name the entry module is js/main.js", () => {
    run({ productName: "X", productVersionName: "", productCode: "X" });
    assert.equal(document.head.querySelector("script").getAttribute("src"), "js/main.js");
  });

  test("getJuceData answers undefined for a missing key instead of failing", () => {
    run({ productName: "X" });
    assert.equal(getJuceData("vendorName"), undefined);
    assert.equal(document.head.querySelector("script").getAttribute("src"), "js/main.js");
  });
});
