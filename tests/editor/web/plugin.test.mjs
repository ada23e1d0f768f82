import { afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { html } from "/lib/js/lit.min.js";
import { Plugin } from "/lib/js/Orvale.js";
import { JuceRadioParam, JuceRotaryParam } from "/lib/js/Orvale/JuceParam.js";
import { OrvaleLayout } from "/lib/js/Orvale/components/OrvaleLayout.js";
import {
  calls,
  callsTo,
  captureConsole,
  emitEvent,
  installFakeTimers,
  listenerCount,
  pendingFrameCount,
  resetBridge,
  runFrames,
  setNativeFunction,
  settle,
} from "./support/page.mjs";

class TestLayout extends OrvaleLayout {
  render() {
    const params = Object.values(this.plugin?.params ?? {});
    return super.render(html`${params.map((param) => param.render())}`);
  }
}
customElements.define("orvale-layout", TestLayout);

/** Records the order in which the framework calls the product's hooks. */
class TestPlugin extends Plugin {
  constructor() {
    super();
    this.trace = [];
    this.addParameter("sphere", new JuceRadioParam({ name: "Sphere" }));
    this.addParameter("decay", new JuceRotaryParam({ name: "Decay" }));
    this.addParameter("volume", new JuceRotaryParam({ name: "Volume", precision: 1 }));
  }
  onLoad() {
    this.trace.push(["onLoad"]);
  }
  onTrackChange(data) {
    this.trace.push(["onTrackChange", data]);
  }
  onStateChange(data) {
    this.trace.push(["onStateChange", data, this._statesLocked]);
  }
  onUIStateChange(data) {
    this.trace.push(["onUIStateChange", data, this._statesLocked]);
  }
  onParameterSetup(param) {
    this.trace.push(["onParameterSetup", param.id]);
  }
  onParameterChange(param) {
    this.trace.push(["onParameterChange", param.id, param.value]);
  }
  onDraw() {
    this.trace.push(["onDraw"]);
  }
}

const answer = () => ({
  isBypassed: false,
  track: { name: "Vocals", numOutputChannels: 2, numInputChannels: 2 },
  settings: {},
  uiState: { zoom: 1 },
  state: { mode: 2 },
  params: [
    { name: "Sphere", index: 0, value: 1, unit: "", min: 0, max: 1, default: 0, exponent: 1 },
    { name: "Decay", index: 2, value: 50, unit: "%", min: 0, max: 100, default: 40, exponent: 1 },
    { name: "Volume", index: 6, value: -0.4, unit: "dB", min: -24, max: 12, default: 0, exponent: 1 },
  ],
  programs: { categories: [] },
});

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * Builds the page as the browser does: plug-in object, then the body's load event, whose layout
 * starts the handshake. `getPluginState` answers the native call; `setup` runs before the load.
 */
async function openPage(getPluginState, setup = () => {}) {
  document.body.innerHTML = "";
  document.body.className = "";
  resetBridge();
  setNativeFunction("getPluginState", getPluginState);
  const plugin = new TestPlugin();
  setup(plugin);
  window.dispatchEvent(new window.Event("load"));
  const layout = document.querySelector("orvale-layout");
  await layout.updateComplete;
  await settle();
  return { plugin, layout };
}

const loadPage = (stateAnswer = answer()) => openPage(() => stateAnswer);

const container = () => document.getElementById("orvale_container");

describe("start-up handshake", () => {
  test("the plug-in object marks the body with the system and the version name", async () => {
    await loadPage();
    assert.ok(document.body.classList.contains("mac"));
    assert.ok(document.body.classList.contains("vode"));
  });

  test("asks for the state with the display names, listens, then checks for updates", async () => {
    const pending = deferred();
    const { plugin } = await openPage(() => pending.promise);

    assert.deepEqual(
      calls.map((call) => call.name),
      ["getPluginState", "checkForUpdate"],
    );
    assert.deepEqual(callsTo("getPluginState"), [["Sphere", "Decay", "Volume"]]);
    for (const eventId of ["juce::state", "juce::track", "juce::param", "juce::draw", "juce::bypass", "juce::versioncheck"]) {
      assert.equal(listenerCount(eventId), 1, eventId);
    }
    assert.ok(container().classList.contains("hidden"), "controls stay hidden until the answer");
    assert.deepEqual(plugin.trace, []);

    pending.resolve(answer());
    await settle();
    assert.deepEqual(plugin.trace, [
      ["onLoad"],
      ["onTrackChange", { name: "Vocals", numOutputChannels: 2, numInputChannels: 2 }],
      ["onStateChange", { mode: 2 }, true],
      ["onUIStateChange", { zoom: 1 }, true],
      ["onParameterSetup", "sphere"],
      ["onParameterSetup", "decay"],
      ["onParameterSetup", "volume"],
    ]);
    assert.deepEqual(callsTo("setState"), [[null]], "the state is sent once, after the lock");
    assert.ok(!container().classList.contains("hidden"));
  });

  test("later renders of the layout do not start the page again", async () => {
    const { layout } = await loadPage();
    layout.requestUpdate();
    await layout.updateComplete;
    await settle();
    assert.equal(callsTo("getPluginState").length, 1);
    assert.equal(listenerCount("juce::param"), 1);
  });

  test("the answer describes the models; models it does not name keep no index", async () => {
    const partial = answer();
    partial.params = [partial.params[1], { name: "Nonesuch", index: 9 }];
    let plugin;
    const logged = await captureConsole("log", async () => {
      ({ plugin } = await loadPage(partial));
    });
    assert.deepEqual(logged, ["Parameter not found: Nonesuch"]);
    const decay = plugin.getParameter("decay");
    assert.deepEqual(
      [decay.index, decay.value, decay.min, decay.max, decay.default, decay.unit, decay.shouldSeparateUnitFromValue],
      [2, 50, 0, 100, 40, "%", false],
    );
    assert.equal(plugin.getParameter("sphere").index, undefined);
    assert.deepEqual(plugin.getParameter("sphere").values, []);
  });

  test("null params in the answer start the page with the models undescribed", async () => {
    const none = answer();
    none.params = null;
    const { plugin } = await loadPage(none);
    assert.ok(!container().classList.contains("hidden"));
    assert.equal(plugin.getParameter("decay").index, undefined);
  });

  for (const [what, bad] of [
    ["fails", () => Promise.reject(new Error("no editor"))],
    ["is not an object", () => "true"],
    ["is null", () => null],
  ]) {
    test(`an answer that ${what} leaves the controls hidden`, async () => {
      let plugin;
      await captureConsole("error", async () => {
        ({ plugin } = await openPage(bad));
      });
      assert.ok(container().classList.contains("hidden"));
      assert.deepEqual(plugin.trace, []);
    });
  }

  test("a hook that throws stops the start-up but releases the states lock", async () => {
    let plugin;
    await captureConsole("error", async () => {
      ({ plugin } = await openPage(answer, (p) => {
        p.onTrackChange = () => {
          throw new Error("product bug");
        };
      }));
    });
    assert.ok(container().classList.contains("hidden"));
    assert.equal(plugin._statesLocked, false);
    plugin.sendState();
    await settle();
    assert.deepEqual(callsTo("setState"), [[null]]);
  });

  test("a bypassed answer freezes the page", async () => {
    const bypassed = answer();
    bypassed.isBypassed = true;
    await loadPage(bypassed);
    assert.ok(document.body.classList.contains("frozen"));
  });

  test("the page's DOM handlers are bound once started", async () => {
    await loadPage();
    const evt = new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(evt);
    assert.ok(evt.defaultPrevented, "the web view's own menu is cancelled");
  });
});

describe("editor events", () => {
  let plugin;
  beforeEach(async () => {
    ({ plugin } = await loadPage());
    plugin.trace = [];
    calls.length = 0;
  });

  test("a parameter report sets the model without calling the native side", async () => {
    let checked = 0;
    plugin.checkCurrentProgramState = () => checked++;
    emitEvent("juce::param", { index: 2, value: 61.5 });
    assert.equal(plugin.getParameter("decay").value, 61.5);
    assert.deepEqual(plugin.trace, [["onParameterChange", "decay", 61.5]]);
    assert.equal(checked, 1);
    await settle();
    assert.deepEqual(calls, []);
  });

  test("a reported value outside the range is stored unchanged", () => {
    emitEvent("juce::param", { index: 2, value: 250 });
    assert.equal(plugin.getParameter("decay").value, 250);
  });

  test("the layout renders the reported value", async () => {
    emitEvent("juce::param", { index: 2, value: 75 });
    await document.querySelector("orvale-layout").updateComplete;
    assert.equal(document.querySelector("orvale-rotary#decay").getAttribute("value"), "75");
  });

  test("reports for unknown indexes or with malformed payloads change nothing", async () => {
    const before = Object.values(plugin.params).map((p) => p.value);
    await captureConsole("log", () => {
      for (const payload of [
        { index: 99, value: 1 },
        { index: "2", value: 1 },
        { value: 1 },
        { index: 2 },
        { index: 2, value: "12" },
        { index: 2, value: null },
        null,
        "garbage",
        undefined,
      ]) {
        emitEvent("juce::param", payload);
      }
    });
    assert.deepEqual(Object.values(plugin.params).map((p) => p.value), before);
    assert.deepEqual(plugin.trace, []);
  });

  test("one failing listener is logged and later events still arrive", async () => {
    plugin.onParameterChange = () => {
      throw new Error("product bug");
    };
    const errors = await captureConsole("error", () => {
      emitEvent("juce::param", { index: 2, value: 10 });
      emitEvent("juce::param", { index: 2, value: 20 });
    });
    assert.equal(errors.length, 2);
    assert.equal(plugin.getParameter("decay").value, 20);
  });

  test("state events reach the hooks under the lock, which keeps the page from sending", () => {
    plugin.onStateChange = (data) => {
      plugin.trace.push(["onStateChange", data]);
      plugin.sendState();
      plugin.sendUIState();
    };
    emitEvent("juce::state", { state: { a: 1 }, uiState: { b: 2 } });
    assert.deepEqual(plugin.trace, [["onStateChange", { a: 1 }], ["onUIStateChange", { b: 2 }, true]]);
    assert.deepEqual(calls, []);
    plugin.sendUIState();
    assert.deepEqual(callsTo("setUIState"), [[null]]);
  });

  test("state events without a payload pass undefined states", () => {
    emitEvent("juce::state", null);
    assert.deepEqual(plugin.trace, [
      ["onStateChange", undefined, true],
      ["onUIStateChange", undefined, true],
    ]);
  });

  test("track events reach onTrackChange", () => {
    emitEvent("juce::track", { name: "Bus" });
    assert.deepEqual(plugin.trace, [["onTrackChange", { name: "Bus" }]]);
  });

  test("bypass events freeze and thaw the page; other payloads are ignored", () => {
    emitEvent("juce::bypass", { isBypassed: true });
    assert.ok(document.body.classList.contains("frozen"));
    emitEvent("juce::bypass", { isBypassed: "no" });
    emitEvent("juce::bypass", null);
    assert.ok(document.body.classList.contains("frozen"));
    emitEvent("juce::bypass", { isBypassed: false });
    assert.ok(!document.body.classList.contains("frozen"));
  });
});

test("a parameter report before the state answer changes nothing", async () => {
  const pending = deferred();
  const { plugin } = await openPage(() => pending.promise);
  emitEvent("juce::param", { index: 2, value: 99 });
  assert.equal(plugin.getParameter("decay").value, 0);
  assert.deepEqual(plugin.trace, []);
  pending.resolve(answer());
  await settle();
  assert.equal(plugin.getParameter("decay").value, 50);
});

describe("update notice", () => {
  let plugin;
  beforeEach(async () => {
    ({ plugin } = await loadPage());
  });

  const cases = [
    ["a newer build of another version", { version: "1.1.0", timestamp: "1791358050" }, true],
    ["a numeric timestamp", { version: "1.1.0", timestamp: 1800000000 }, true],
    ["the running version", { version: "1.0.5", timestamp: "1891358049" }, false],
    ["an older build", { version: "1.1.0", timestamp: "1791358048" }, false],
    ["the same build time", { version: "1.1.0", timestamp: "1791358049" }, false],
    ["no timestamp", { version: "1.1.0" }, false],
    ["no version", { timestamp: "1891358049" }, false],
  ];
  for (const [what, data, shown] of cases) {
    test(`${what}: ${shown ? "shown" : "nothing shown"}`, () => {
      const given = [];
      plugin.UI.setUpdateData = (d) => given.push(d);
      emitEvent("juce::versioncheck", { status: "success", data });
      assert.equal(document.body.classList.contains("outdated"), shown);
      assert.deepEqual(given, shown ? [data] : []);
    });
  }

  test("replies that did not succeed or are malformed show nothing", () => {
    for (const payload of [
      { status: "error", data: { version: "2.0.0", timestamp: "1891358049" } },
      { data: { version: "2.0.0", timestamp: "1891358049" } },
      { status: "success" },
      { status: "success", data: "2.0.0" },
      null,
      {},
    ]) {
      emitEvent("juce::versioncheck", payload);
    }
    assert.ok(!document.body.classList.contains("outdated"));
  });
});

describe("redraw pacing", () => {
  let plugin;
  let clock;
  beforeEach(async () => {
    ({ plugin } = await loadPage());
    plugin.trace = [];
    runFrames();
    clock = installFakeTimers();
  });
  afterEach(() => clock.restore());

  test("two meter frames 5 ms apart draw once, with the newer frame kept", () => {
    emitEvent("juce::draw", { n: 1 });
    clock.tick(5);
    emitEvent("juce::draw", { n: 2 });
    assert.equal(pendingFrameCount(), 1);
    runFrames();
    assert.deepEqual(plugin.trace, [["onDraw"]]);
    assert.deepEqual(plugin.lastData, { n: 2 });
  });

  test("draws happen inside animation frames, at most one per 16.7 ms", () => {
    for (let t = 0; t < 100; t += 5) {
      plugin.UI.redraw();
      clock.tick(5);
    }
    assert.equal(plugin.trace.length, 0, "nothing draws outside a frame");
    assert.equal(pendingFrameCount(), 5, "frames at 0, 20, 40, 60 and 80 ms");
    runFrames();
    assert.equal(plugin.trace.length, 5);
  });

  test("a delayed redraw requests its frame after the delay", () => {
    plugin.UI.redraw(40);
    clock.tick(39);
    assert.equal(pendingFrameCount(), 0);
    clock.tick(1);
    assert.equal(pendingFrameCount(), 1);
  });
});

describe("parameters and states", () => {
  test("getParameter throws for an unknown id; finders answer undefined", () => {
    const plugin = new TestPlugin();
    assert.throws(() => plugin.getParameter("nope"), { message: "No parameter 'nope' found in Plugin" });
    assert.throws(() => plugin.getParameter("toString"), { message: "No parameter 'toString' found in Plugin" });
    assert.equal(plugin.findParameterByName("Nope"), undefined);
    assert.equal(plugin.findParameterByIndex(0), undefined, "undescribed models have no index");
    assert.equal(plugin.findParameterByName("Decay"), plugin.getParameter("decay"));
  });

  test("findParameterByIndex answers the first model in insertion order", () => {
    const plugin = new TestPlugin();
    plugin.getParameter("decay").index = 4;
    plugin.getParameter("volume").index = 4;
    assert.equal(plugin.findParameterByIndex(4), plugin.getParameter("decay"));
  });

  test("addParameter gives the model its id and plug-in object", () => {
    const plugin = new Plugin();
    const model = plugin.addParameter("width", new JuceRotaryParam({ name: "Width" }));
    assert.equal(model.id, "width");
    assert.equal(model.plugin, plugin);
    assert.deepEqual(Object.keys(plugin.params), ["width"]);
  });

  test("openProductPage calls openProductURL", async () => {
    resetBridge();
    new Plugin().openProductPage();
    await settle();
    assert.deepEqual(callsTo("openProductURL"), [[]]);
  });
});
