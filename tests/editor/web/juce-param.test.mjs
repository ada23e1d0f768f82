import { beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { html, render } from "/lib/js/lit.min.js";
import {
  JuceButtonParam,
  JuceContinuousParam,
  JuceDiscreteParam,
  JuceParam,
  JuceRadioParam,
  JuceRotaryParam,
} from "/lib/js/Orvale/JuceParam.js";
import { calls, callsTo, captureConsole, resetBridge, settle } from "./support/page.mjs";

/** A plug-in object that only records what the models report to it. */
function attach(model, index = 5) {
  const changes = [];
  model.plugin = { onParameterChange: (param) => changes.push(param.value) };
  model.id = "p";
  if (index !== null) {
    model.init({ name: model.name, index, value: 0, min: 0, max: 10, default: 2, exponent: 1, unit: "" });
  }
  return changes;
}

describe("description from the native side", () => {
  test("absent fields take their defaults", () => {
    const model = new JuceParam({ name: "Decay" });
    model.init({ name: "Decay" });
    assert.deepEqual(
      [model.index, model.default, model.value, model.exponent, model.min, model.max, model.unit],
      [undefined, 0, 0, 1, 0, 1, ""],
    );
    assert.equal(model.label, "Decay", "the label defaults to the name");
  });

  test("units starting with a letter are set apart from the value", () => {
    const model = new JuceParam({ name: "X" });
    for (const [unit, separate] of [["Hz", true], ["dB", true], ["%", false], ["&deg;", false], ["", false]]) {
      model.init({ unit });
      assert.equal(model.shouldSeparateUnitFromValue, separate, unit);
    }
  });

  test("malformed fields fall back to the defaults instead of reaching the controls", () => {
    const model = new JuceParam({ name: "X" });
    model.init({ index: -1, value: NaN, min: "0", max: Infinity, default: null, exponent: 0, unit: 7 });
    assert.deepEqual(
      [model.index, model.value, model.min, model.max, model.default, model.exponent, model.unit],
      [undefined, 0, 0, 1, 0, 1, ""],
    );
    model.init({ index: 1.5, exponent: -2 });
    assert.deepEqual([model.index, model.exponent], [undefined, 1]);
    model.init(null);
    assert.equal(model.max, 1);
  });

  test("a range given upside down is put right", () => {
    const model = new JuceParam({ name: "X" });
    model.init({ min: 10, max: -10 });
    assert.deepEqual([model.min, model.max], [-10, 10]);
  });

  test("radio and button models list the whole values from min to max as texts", () => {
    const radio = new JuceRadioParam({ name: "Sphere" });
    radio.init({ min: 0, max: 1 });
    assert.deepEqual(radio.values, ["0", "1"]);
    const button = new JuceButtonParam({ name: "Bypass" });
    button.init({ min: -1, max: 2 });
    assert.deepEqual(button.values, ["-1", "0", "1", "2"]);
    radio.init({ min: 0, max: 1e12 });
    assert.equal(radio.values.length, 1000, "an absurd range is cut short");
  });

  test("rotary options default as the page expects", () => {
    const rotary = new JuceRotaryParam({ name: "Decay" });
    assert.deepEqual(
      [rotary.width, rotary.precision, rotary.buttons, rotary.snapMode, rotary.digital],
      [0.8, 0, [], "", false],
    );
    assert.ok(Math.abs(rotary.center - 0.1) < 1e-12, "the arc starts at the dial's minimum");
    const azimuth = new JuceRotaryParam({ name: "Azimuth", width: 1.0, digital: true, center: 0.5, label: "Azim" });
    assert.deepEqual([azimuth.width, azimuth.center, azimuth.digital, azimuth.label], [1, 0.5, true, "Azim"]);
  });
});

describe("values chosen on the page", () => {
  beforeEach(() => resetBridge());

  test("a valid new value is stored, sent with the host index and reported", async () => {
    const model = new JuceContinuousParam({ name: "Decay" });
    const changes = attach(model);
    model.update(7.25);
    await settle();
    assert.equal(model.value, 7.25);
    assert.deepEqual(callsTo("setParamValue"), [[5, 7.25]]);
    assert.deepEqual(changes, [7.25]);
  });

  test("an equal or undefined value does nothing", async () => {
    const model = new JuceContinuousParam({ name: "Decay" });
    const changes = attach(model);
    model.update(0);
    model.update(undefined);
    await settle();
    assert.deepEqual(calls, []);
    assert.deepEqual(changes, []);
  });

  const refused = [
    ["below the range", JuceContinuousParam, -0.1],
    ["above the range", JuceContinuousParam, 10.5],
    ["not a number", JuceContinuousParam, NaN],
    ["a number as text", JuceContinuousParam, "5"],
    ["a fraction for a discrete model", JuceDiscreteParam, 1.5],
    ["a fraction for a radio model", JuceRadioParam, 1.5],
  ];
  for (const [what, Model, value] of refused) {
    test(`${what} is refused and logged`, async () => {
      const model = new Model({ name: "Decay" });
      const changes = attach(model);
      const logged = await captureConsole("log", () => model.update(value));
      await settle();
      assert.equal(logged.length, 1);
      assert.match(logged[0], /^Invalid value for Juce Parameter Decay /);
      assert.equal(model.value, 0);
      assert.deepEqual(calls, []);
      assert.deepEqual(changes, []);
    });
  }

  test("a model the native side never described reports but sends nothing", async () => {
    const model = new JuceContinuousParam({ name: "Decay" });
    const changes = attach(model, null);
    model.update(1);
    await settle();
    assert.deepEqual(calls, []);
    assert.deepEqual(changes, [1]);
  });
});

describe("rendering", () => {
  let host;
  beforeEach(() => {
    document.body.innerHTML = "<div id='host'></div>";
    host = document.getElementById("host");
    resetBridge();
  });

  test("a model renders its wrapper, label and control", () => {
    const model = new JuceRotaryParam({ name: "Elevation", label: "Elev", digital: true, center: 0.5 });
    model.id = "elevation";
    model.init({ index: 3, value: 12, min: -90, max: 90, default: 0, exponent: 1, unit: "&deg;" });
    render(model.render({ class: "quenlo", style: "--stroke-color: red" }), host);
    const wrapper = host.querySelector("#elevation-param");
    assert.deepEqual([...wrapper.classList], ["orvale-param", "rotary-param", "column"]);
    assert.equal(wrapper.querySelector(".label").textContent.trim(), "Elev");
    assert.ok(wrapper.querySelector(".label .line"));
    const control = wrapper.querySelector(".wrapper > orvale-rotary");
    assert.equal(control.id, "elevation");
    assert.deepEqual([...control.classList], ["param-container", "quenlo", "mac"]);
    const attrs = Object.fromEntries(control.getAttributeNames().map((n) => [n, control.getAttribute(n)]));
    assert.deepEqual(
      [attrs.isdigital, attrs.centervalue, attrs.min, attrs.max, attrs.width, attrs.exponent, attrs.value, attrs.default],
      ["1", "0.5", "-90", "90", "0.8", "1", "12", "0"],
    );
    assert.equal(attrs.style, "--stroke-color: red");
    assert.equal(attrs.unit, "&deg;");
    assert.equal(attrs.shouldseparateunitfromvalue, "0");
  });

  test("a label given as markup renders as markup", () => {
    const model = new JuceParam({ name: "Volume", label: { innerHTML: "<b>Vol</b>" } });
    model.id = "volume";
    render(model.render({ innerHTML: html`<i></i>` }), host);
    assert.equal(host.querySelector(".label b").textContent, "Vol");
    assert.ok(host.querySelector(".wrapper > i"));
  });

  test("control events update the model", async () => {
    const rotary = new JuceRotaryParam({ name: "Decay" });
    const changes = attach(rotary);
    rotary.id = "decay";
    const radio = new JuceRadioParam({ name: "Sphere" });
    radio.plugin = rotary.plugin;
    radio.id = "sphere";
    radio.init({ index: 0, min: 0, max: 1, value: 0 });
    render(html`${rotary.render()}${radio.render({ symbols: ["II", "III"] })}`, host);
    const fire = (el, type, value) => el.dispatchEvent(new CustomEvent(type, { detail: { value } }));
    fire(host.querySelector("orvale-rotary"), "input", 3);
    fire(host.querySelector("orvale-rotary"), "change", 4);
    const group = host.querySelector("orvale-radio-group");
    assert.deepEqual([group.values, group.symbols, group.getAttribute("name")], [["0", "1"], ["II", "III"], "sphere"]);
    fire(group, "change", "1");
    await settle();
    assert.deepEqual(changes, [3, 4, 1]);
    assert.deepEqual(callsTo("setParamValue"), [[5, 3], [5, 4], [0, 1]]);
  });
});
