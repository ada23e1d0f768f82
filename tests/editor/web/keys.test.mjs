import { describe, test } from "node:test";
import assert from "node:assert/strict";
import "/lib/js/Orvale/components/OrvaleButton.js";
import "/lib/js/Orvale/components/OrvaleRadioGroup.js";
import { mouse, pointer } from "./support/page.mjs";

async function place(tag, props = {}, attrs = {}) {
  document.body.innerHTML = "";
  document.body.className = "";
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    el.setAttribute(name, String(value));
  }
  Object.assign(el, props);
  document.body.appendChild(el);
  await el.updateComplete;
  return el;
}

const changes = (el) => {
  const seen = [];
  el.addEventListener("change", (evt) => seen.push(evt.detail.value));
  return seen;
};

describe("radio group", () => {
  const checked = (el) => [...el.shadowRoot.querySelectorAll("input")].map((input) => input.checked);

  test("renders one hidden radio and one labelled key per value", async () => {
    const el = await place(
      "orvale-radio-group",
      { values: ["0", "1"], symbols: ["II", "III"] },
      { id: "sphere", name: "sphere", value: "1" },
    );
    const root = el.shadowRoot;
    const row = root.querySelector(".row");
    assert.equal(row.getAttribute("part"), "param-sphere");
    assert.equal(row.getAttribute("style"), "--numButtons: 2");
    const inputs = [...root.querySelectorAll("input")];
    assert.deepEqual(inputs.map((i) => [i.type, i.name, i.id, i.value]), [
      ["radio", "sphere", "sphere-0", "0"],
      ["radio", "sphere", "sphere-1", "1"],
    ]);
    const labels = [...root.querySelectorAll("label")];
    assert.deepEqual(labels.map((l) => [l.htmlFor, l.getAttribute("part"), l.querySelector(".symbol").textContent]), [
      ["sphere-0", "param-sphere-0", "II"],
      ["sphere-1", "param-sphere-1", "III"],
    ]);
    assert.ok(labels.every((l) => l.querySelector(".skin > .shadow")));
    assert.deepEqual(checked(el), [false, true]);
  });

  test("a value not among the values checks no key", async () => {
    const el = await place("orvale-radio-group", { values: ["0", "1"] }, { name: "s", value: "2" });
    assert.equal(el.position, -1);
    assert.deepEqual(checked(el), [false, false]);
    el.value = 0;
    await el.updateComplete;
    assert.deepEqual(checked(el), [true, false], "numbers match their texts");
    el.values = ["1", "0"];
    await el.updateComplete;
    assert.deepEqual(checked(el), [false, true], "new values place the value again");
  });

  test("choosing the second key fires change with its text", async () => {
    const el = await place("orvale-radio-group", { values: ["0", "1"] }, { name: "s", value: "0" });
    const seen = changes(el);
    const second = el.shadowRoot.querySelectorAll("input")[1];
    second.checked = true;
    second.dispatchEvent(new window.Event("change", { bubbles: true }));
    assert.deepEqual(seen, ["1"]);
    assert.equal(el.value, "1");
  });

  test("a key checked by the user but not taken is unchecked by the next render", async () => {
    const el = await place("orvale-radio-group", { values: ["0", "1"] }, { name: "s", value: "0" });
    el.shadowRoot.querySelectorAll("input")[1].checked = true;
    el.value = "0";
    el.requestUpdate();
    await el.updateComplete;
    assert.deepEqual(checked(el), [true, false]);
  });

  test("a pressed key looks pressed until the release", async () => {
    const el = await place("orvale-radio-group", { values: ["0", "1"] }, { name: "s" });
    const label = el.shadowRoot.querySelector("label");
    label.dispatchEvent(pointer("pointerdown", { pointerId: 4 }));
    assert.ok(label.classList.contains("pressed"));
    assert.ok(label.hasPointerCapture(4));
    label.dispatchEvent(pointer("pointerup", { pointerId: 4 }));
    assert.ok(!label.classList.contains("pressed"));
    assert.ok(!label.hasPointerCapture(4));
  });
});

describe("toggle", () => {
  test("a click switches between 0 and 1, fires change and marks the body", async () => {
    const el = await place("orvale-button", {}, { id: "lamp", value: "0" });
    const seen = changes(el);
    const param = () => el.shadowRoot.querySelector(".param");
    const click = mouse("click");
    param().dispatchEvent(click);
    assert.ok(click.defaultPrevented);
    await el.updateComplete;
    assert.deepEqual(seen, [1]);
    assert.ok(param().classList.contains("active"));
    assert.ok(document.body.classList.contains("lamp_on"));
    param().dispatchEvent(mouse("click"));
    await el.updateComplete;
    assert.deepEqual(seen, [1, 0]);
    assert.ok(!param().classList.contains("active"));
    assert.ok(!document.body.classList.contains("lamp_on"));
  });

  test("the value is kept as an integer", async () => {
    const el = await place("orvale-button", {}, { id: "t", value: "1" });
    assert.equal(el.value, 1);
    el.value = "junk";
    assert.equal(el.value, 0);
  });
});
