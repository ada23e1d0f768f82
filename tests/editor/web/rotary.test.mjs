import { beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { render } from "/lib/js/lit.min.js";
import { JuceRotaryParam } from "/lib/js/Orvale/JuceParam.js";
import { arcPath, parseTypedValue, roundPosition } from "/lib/js/Orvale/components/OrvaleRotary.js";
import { key, mouse, pointer } from "./support/page.mjs";

const close = (actual, expected, eps = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= eps, `${actual} is not ${expected}`);

/** A rotary as the parameter model creates it: range, span and exponent before the value. */
async function rotary(attrs) {
  document.body.innerHTML = "";
  const el = document.createElement("orvale-rotary");
  for (const [name, value] of Object.entries(attrs)) {
    el.setAttribute(name, String(value));
  }
  document.body.appendChild(el);
  await el.updateComplete;
  return el;
}

/** Records the element's "input" and "change" events as [type, value]. */
function record(el) {
  const events = [];
  for (const type of ["input", "change"]) {
    el.addEventListener(type, (evt) => events.push([type, evt.detail.value]));
  }
  return events;
}

const dial = (el) => el.shadowRoot.querySelector(".dial, svg.display");

function drag(el, moves, init = {}) {
  const target = dial(el);
  let y = 200;
  target.dispatchEvent(pointer("pointerdown", { clientY: y, pointerId: 3, ...init }));
  for (const dy of moves) {
    y += dy;
    target.dispatchEvent(pointer("pointermove", { clientY: y, pointerId: 3, shiftKey: init.shiftKey ?? false }));
  }
  target.dispatchEvent(pointer("pointerup", { clientY: y, pointerId: 3 }));
}

describe("value and position", () => {
  test("defaults: range -0.5..0.5 over half a turn, at the top", async () => {
    const el = await rotary({});
    assert.deepEqual([el.min, el.max, el.width, el.position, el.value, el.default], [-0.5, 0.5, 0.5, 0, 0, 0]);
  });

  test("values map onto the dial's span, with the exponent, rounded to five decimals", async () => {
    const el = await rotary({ min: 20, max: 20000, width: 0.8, exponent: 0.25 });
    for (const [value, position] of [
      [20, -0.4],
      [20000, 0.4],
      [50000, 0.4],
      [-5, -0.4],
      [1000, roundPosition(0.8 * Math.pow(980 / 19980, 4) - 0.4)],
    ]) {
      el.value = value;
      assert.equal(el.position, position, `value ${value}`);
    }
    el.value = 1000;
    close(el.value, 20 + 19980 * Math.pow((el.position + 0.4) / 0.8, 0.25), 1e-9);
  });

  test("malformed values leave the position alone", async () => {
    const el = await rotary({ min: 0, max: 10, value: 4 });
    for (const bad of [NaN, Infinity, undefined, "abc"]) {
      el.value = bad;
    }
    close(el.value, 4);
    el.setAttribute("value", "abc");
    close(el.value, 4);
    el.setAttribute("min", "abc");
    el.setAttribute("width", "0");
    assert.deepEqual([el.min, el.width], [0, 0.5]);
  });

  test("changing min after value keeps the value, clamped into the new range", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 30, default: 10 });
    el.setAttribute("min", "20");
    close(el.value, 30, 1e-3);
    close(el.default, 20);
    el.setAttribute("min", "50");
    close(el.value, 50);
    el.max = 60;
    close(el.value, 50);
  });

  test("the model's attributes place the value in the control's range", async () => {
    document.body.innerHTML = "";
    const model = new JuceRotaryParam({ name: "Azimuth", width: 1, digital: true, center: 0.5 });
    model.id = "azimuth";
    model.init({ index: 3, value: 90, min: -180, max: 180, default: 0, exponent: 1, unit: "&deg;" });
    render(model.render(), document.body);
    const el = document.querySelector("orvale-rotary");
    await el.updateComplete;
    assert.deepEqual([el.min, el.max, el.width, el.position, el.centerValue], [-180, 180, 1, 0.25, 0.5]);
    close(el.value, 90);
    close(el.default, 0);
  });
});

describe("dragging", () => {
  test("upward by one pixel from the bottom of a full-turn dial wraps to the other side", async () => {
    const el = await rotary({ min: -180, max: 180, width: 1, value: 180 });
    assert.equal(el.position, 0.5);
    const events = record(el);
    drag(el, [-1]);
    assert.equal(el.position, -0.49722);
    close(el.value, -178.9992, 1e-6);
    assert.equal(events.length, 2);
    assert.deepEqual(events.map(([type]) => type), ["input", "change"]);
    close(events[0][1], -178.9992, 1e-6);
  });

  test("a dial of 0.8 turn stops at 0.4 turn either way", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 50 });
    drag(el, [-500]);
    assert.equal(el.position, 0.4);
    assert.equal(el.value, 100);
    drag(el, [1000]);
    assert.equal(el.position, -0.4);
    assert.equal(el.value, 0);
  });

  test("coming back from past the stop turns at once", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 100 });
    drag(el, [-100, 36]);
    assert.equal(el.position, 0.3);
  });

  test("Shift makes the drag five times finer", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 50 });
    drag(el, [-90], { shiftKey: true });
    assert.equal(el.position, 0.05);
    drag(el, [-90]);
    assert.equal(el.position, 0.3);
  });

  test("input fires only when the rounded position changes; change on release", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 50 });
    const events = record(el);
    drag(el, [0, -1, 0, 0, -2]);
    assert.deepEqual(events.map(([type]) => type), ["input", "input", "change"]);
  });

  test("the drag ends with the release: capture and move handling stop", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 50 });
    const target = dial(el);
    target.dispatchEvent(pointer("pointerdown", { clientY: 0, pointerId: 9 }));
    assert.ok(target.hasPointerCapture(9));
    target.dispatchEvent(pointer("pointerup", { clientY: 0, pointerId: 9 }));
    assert.ok(!target.hasPointerCapture(9));
    target.dispatchEvent(pointer("pointermove", { clientY: -100, pointerId: 9 }));
    assert.equal(el.position, 0);
  });

  test("other buttons do not drag", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 50 });
    const events = record(el);
    drag(el, [-50], { button: 2 });
    assert.equal(el.position, 0);
    assert.deepEqual(events, []);
  });

  test("a double click resets to the default: input, then change", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 80, default: 25 });
    const events = record(el);
    el.shadowRoot.querySelector(".param").dispatchEvent(mouse("dblclick"));
    assert.deepEqual(events, [
      ["input", 25],
      ["change", 25],
    ]);
    close(el.value, 25);
  });

  test("Alt with the press resets first, then drags from the default", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 80, default: 50 });
    const events = record(el);
    drag(el, [-36], { altKey: true });
    assert.deepEqual(events.map(([type]) => type), ["input", "change", "input", "change"]);
    assert.equal(el.position, 0.1);
  });

  test("events carry the value and reach the page through the shadow boundary", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 50 });
    const seen = [];
    document.body.addEventListener("change", (evt) => seen.push(evt.detail.value));
    drag(el, [-36]);
    assert.equal(seen.length, 1);
    close(seen[0], 62.5);
  });
});

describe("typing a value", () => {
  let el;
  let events;
  const field = () => el.shadowRoot.querySelector(".value-field");
  const param = () => el.shadowRoot.querySelector(".param");
  const type = (text) => {
    for (const ch of text) {
      const down = key("keydown", ch);
      field().dispatchEvent(down);
      if (!down.defaultPrevented) {
        field().value += ch;
      }
      field().dispatchEvent(key("keyup", ch));
    }
  };
  const startEditing = async () => {
    const evt = mouse("contextmenu", { button: 2 });
    param().dispatchEvent(evt);
    await el.updateComplete;
    return evt;
  };

  beforeEach(async () => {
    el = await rotary({ min: -20, max: 20, width: 0.8, value: 3.14159, precision: 2 });
    events = record(el);
  });

  test("a right click opens the field with the value to one decimal, and goes no further", async () => {
    let pageMenu = 0;
    document.body.addEventListener("contextmenu", () => pageMenu++);
    const evt = await startEditing();
    assert.ok(evt.defaultPrevented);
    assert.equal(pageMenu, 0);
    assert.ok(param().classList.contains("editable"));
    assert.equal(field().value, "3.1");
    assert.equal(field().size, 3);
    assert.equal(el.shadowRoot.activeElement, field());
  });

  test("12,5 and Enter sets 12.5 and fires change only", async () => {
    await startEditing();
    field().value = "";
    type("12,5");
    assert.equal(field().size, 4);
    field().dispatchEvent(key("keydown", "Enter"));
    close(el.value, 12.5, 1e-3);
    assert.deepEqual(events.map(([t]) => t), ["change"]);
    await el.updateComplete;
    assert.ok(!param().classList.contains("editable"));
    assert.equal(field().value, "");
  });

  test("a typed value is kept as typed, though the position it turns the dial to is rounded", async () => {
    el = await rotary({ min: -18, max: 18, width: 0.8, value: 0 });
    events = record(el);
    await startEditing();
    field().value = "-3";
    field().dispatchEvent(key("keydown", "Enter"));
    // -3 lies 15/36 along the range: 0.8 * 15 / 36 - 0.4 turn, kept to five decimals, which
    // would read back as -3.00015.
    assert.equal(el.position, -0.06667);
    assert.equal(el.value, -3);
    assert.deepEqual(events, [["change", -3]]);
    await el.updateComplete;
    assert.equal(el.getAttribute("value"), "-3");
    // Once the dial moves on, the value is its position's again.
    drag(el, [1]);
    assert.equal(el.position, -0.06945);
    close(el.value, (36 * (-0.06945 + 0.4)) / 0.8 - 18);
  });

  test("Tab applies too; numbers outside the range are clamped", async () => {
    await startEditing();
    field().value = "-99";
    field().dispatchEvent(key("keydown", "Tab"));
    assert.equal(el.value, -20);
  });

  for (const [what, finish] of [
    ["Escape", () => field().dispatchEvent(key("keydown", "Escape"))],
    ["losing focus", () => field().dispatchEvent(new window.FocusEvent("blur"))],
  ]) {
    test(`${what} ends without applying`, async () => {
      await startEditing();
      field().value = "7";
      finish();
      close(el.value, 3.14159, 1e-3);
      assert.deepEqual(events, []);
      await el.updateComplete;
      assert.ok(!param().classList.contains("editable"));
    });
  }

  test("only digits, signs, separators and Backspace are accepted", async () => {
    await startEditing();
    const accepted = ["0", "9", "-", "+", ".", ",", "Backspace"];
    const refused = ["a", "e", " ", "ArrowLeft", "Delete", "/"];
    for (const k of accepted) {
      assert.ok(field().dispatchEvent(key("keydown", k)), `${k} accepted`);
    }
    for (const k of refused) {
      const evt = key("keydown", k);
      field().dispatchEvent(evt);
      assert.ok(evt.defaultPrevented, `${k} refused`);
    }
  });

  test("text that is not a number changes nothing", async () => {
    await startEditing();
    field().value = "1+2";
    field().dispatchEvent(key("keydown", "Enter"));
    close(el.value, 3.14159, 1e-3);
    assert.deepEqual(events, []);
  });

  test("focusing the field starts editing on the knob, not on the digital dial", async () => {
    field().dispatchEvent(new window.FocusEvent("focus"));
    await el.updateComplete;
    assert.ok(param().classList.contains("editable"));
    field().dispatchEvent(key("keydown", "Escape"));

    el = await rotary({ min: 0, max: 1, isDigital: 1 });
    field().dispatchEvent(new window.FocusEvent("focus"));
    await el.updateComplete;
    assert.ok(!param().classList.contains("editable"));
  });

  test("parseTypedValue reads numbers only", () => {
    const cases = [
      ["12,5", 12.5],
      ["-0.4", -0.4],
      ["+3", 3],
      ["1,2,3", undefined],
      ["", undefined],
      ["-", undefined],
      [".", undefined],
    ];
    for (const [text, value] of cases) {
      assert.equal(parseTypedValue(text), value, text);
    }
  });
});

describe("value text", () => {
  const text = async (attrs, unit = "") => {
    const el = await rotary(attrs);
    el.unit = unit;
    await el.updateComplete;
    return el.shadowRoot.querySelector(".value").textContent.replace(/<!--.*?-->/g, "").trim();
  };

  const cases = [
    ["precision 1 keeps the sign", { min: -24, max: 12, value: -0.4, precision: 1, shouldseparateunitfromvalue: 1 }, "dB", "-0.4 dB"],
    ["precision 0 shows no point", { min: 0, max: 100, value: 49.6 }, "%", "50%"],
    ["exactly precision digits", { min: 0, max: 10, value: 2, precision: 2 }, "", "2.00"],
    ["a negative value that rounds to zero keeps its sign", { min: -1, max: 1, value: -0.04, precision: 1 }, "", "-0.0"],
    ["unit markup", { min: -180, max: 180, width: 1, value: 45 }, "&deg;", "45°"],
    ["kilo", { min: 20, max: 20000, value: 1500, shouldadaptunit: 1, shouldseparateunitfromvalue: 1 }, "Hz", "1.5 kHz"],
    ["milli", { min: 0, max: 1, value: 0.25, shouldadaptunit: 1, shouldseparateunitfromvalue: 1 }, "s", "250.0 ms"],
    ["no prefix below a thousand", { min: 20, max: 20000, value: 440, shouldadaptunit: 1, shouldseparateunitfromvalue: 1 }, "Hz", "440 Hz"],
    ["zero is not adapted", { min: 0, max: 1, value: 0, shouldadaptunit: 1 }, "s", "0s"],
  ];
  for (const [what, attrs, unit, expected] of cases) {
    test(what, async () => {
      assert.equal(await text({ width: 0.8, ...attrs }, unit), expected);
    });
  }
});

describe("drawing", () => {
  test("the knob turns both layers by the position", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 100 });
    const root = el.shadowRoot;
    assert.equal(root.querySelector(".dial").getAttribute("style"), "transform: rotate(0.4turn)");
    assert.equal(root.querySelector(".background").getAttribute("style"), "transform: rotate(0.4turn)");
    assert.ok(root.querySelector("circle#circle-display[r='45']"));
    assert.equal(root.querySelectorAll("line").length, 2);
    assert.ok(root.querySelector(".param.rotary > .skin > .shadow"));
    assert.equal(root.querySelector(".param").getAttribute("part"), "param-");
  });

  test("the digital dial draws its track and the value arc from the centre value", async () => {
    const el = await rotary({ id: "elevation", min: -90, max: 90, width: 0.8, value: 90, isDigital: 1, centerValue: 0.5 });
    const root = el.shadowRoot;
    assert.deepEqual([...root.querySelector(".param").classList], ["param", "rotary", "digital"]);
    assert.equal(root.querySelector(".param").getAttribute("part"), "param-elevation");
    const track = [...root.querySelectorAll(".track path")].map((p) => p.getAttribute("d"));
    assert.deepEqual(track, [arcPath(0.1, 0.5), arcPath(0.5, 0.9)]);
    assert.equal(root.querySelector(".value-arc").getAttribute("d"), arcPath(0.5, 0.9));
    assert.equal(root.querySelector("svg.display").getAttribute("viewBox"), "-1 -1 101 101");
  });

  test("arcs run clockwise from the bottom, with the large-arc and sweep flags", () => {
    const parse = (d) => d.split(" ").slice(1).map(Number);
    const [x0, y0, , , , , large, sweep, x1, y1] = parse(arcPath(0, 0.75));
    close(x0, 50);
    close(y0, 94);
    close(x1, 94);
    close(y1, 50);
    assert.deepEqual([large, sweep], [1, 1]);
    const back = parse(arcPath(0.5, 0.25));
    assert.deepEqual([back[6], back[7]], [0, 0]);
    close(back[8], 6);
    close(back[9], 50);
  });
});

describe("graduations", () => {
  test("a graduation click sets its value and fires change", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 50 });
    el.buttons = [0, 25, 100, "junk"];
    await el.updateComplete;
    const events = record(el);
    const marks = [...el.shadowRoot.querySelectorAll(".graduation")];
    assert.deepEqual(marks.map((m) => m.textContent.trim()), ["0", "25", "100"]);
    marks[1].click();
    assert.deepEqual(events, [["change", 25]]);
  });

  test("with snap-mode buttons a drag ends on the nearest graduation", async () => {
    const el = await rotary({ min: 0, max: 100, width: 0.8, value: 50, "snap-mode": "buttons" });
    el.buttons = [0, 25, 75, 100];
    await el.updateComplete;
    const events = record(el);
    drag(el, [-36]);
    close(el.value, 75);
    assert.equal(events.at(-1)[0], "change");
    close(events.at(-1)[1], 75);
  });
});
