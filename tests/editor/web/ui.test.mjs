import { afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { html } from "/lib/js/lit.min.js";
import { Plugin } from "/lib/js/Orvale.js";
import { JuceRotaryParam } from "/lib/js/Orvale/JuceParam.js";
import { OrvaleLayout } from "/lib/js/Orvale/components/OrvaleLayout.js";
import {
  callsTo,
  installFakeTimers,
  mouse,
  pointer,
  resetBridge,
  setBox,
  setNativeFunction,
  setWindowSize,
  settle,
} from "./support/page.mjs";

class TestLayout extends OrvaleLayout {
  render() {
    const params = Object.values(this.plugin?.params ?? {});
    return super.render(html`<canvas id="viz"></canvas>${params.map((param) => param.render())}`);
  }
}
customElements.define("orvale-layout", TestLayout);

const menus = `
  <div id="contextmenu" class="contextmenu hidden"><ul>
    <li id="orvale_context_ui_reset">Reset Window Size</li>
    <li class="separator"></li>
    <li class="orvale_open_about">About</li>
  </ul></div>
  <div id="contextmenu_input" class="contextmenu hidden"><ul><li id="orvale_context_paste">Paste</li></ul></div>`;

async function startPage() {
  document.body.innerHTML = menus;
  document.body.className = "";
  resetBridge();
  setNativeFunction("getPluginState", () => ({
    isBypassed: false,
    params: [{ name: "Decay", index: 2, value: 50, min: 0, max: 100, default: 40, exponent: 1, unit: "%" }],
    programs: {},
  }));
  const plugin = new Plugin();
  plugin.addParameter("decay", new JuceRotaryParam({ name: "Decay" }));
  window.dispatchEvent(new window.Event("load"));
  const layout = document.querySelector("orvale-layout");
  await layout.updateComplete;
  await settle();
  return { plugin, ui: plugin.UI, layout };
}

describe("visibility and position", () => {
  let ui;
  beforeEach(async () => {
    ({ ui } = await startPage());
    setWindowSize(817, 322);
  });

  test("setVisibility swaps hidden and visible and leaves other elements alone", () => {
    document.body.insertAdjacentHTML(
      "beforeend",
      "<p class='x hidden' id='a'></p><p class='x visible'></p><p class='x' id='plain'></p>",
    );
    ui.setVisibility({ className: "x", visible: true });
    assert.deepEqual([...document.querySelectorAll("p.x")].map((p) => p.className), ["x visible", "x visible", "x"]);
    ui.setVisibility({ id: "a", visible: false });
    assert.equal(document.getElementById("a").className, "x hidden");
    ui.setVisibility({ className: "x" });
    assert.equal(document.getElementById("a").className, "x hidden", "visible undefined does nothing");
    ui.setVisibility({ id: "missing", visible: true });
  });

  test("setPosition keeps elements inside the window", () => {
    const menu = document.getElementById("contextmenu");
    setBox(menu, { width: 150, height: 80 });
    ui.setPosition({ id: "contextmenu", position: { x: 10, y: 20 } });
    assert.deepEqual([menu.style.left, menu.style.top], ["10px", "20px"]);
    ui.setPosition({ id: "contextmenu", position: { x: 700, y: 250 } });
    assert.deepEqual([menu.style.left, menu.style.top], ["667px", "242px"]);
    ui.setPosition({ id: "contextmenu", position: { x: 667, y: 242 } });
    assert.deepEqual([menu.style.left, menu.style.top], ["667px", "242px"]);
  });

  test("a right click in the controls shows the menu shifted inside; a click hides it", () => {
    const menu = document.getElementById("contextmenu");
    setBox(menu, { width: 150, height: 80 });
    const evt = mouse("contextmenu", { clientX: 800, clientY: 100 });
    Object.defineProperty(evt, "pageX", { value: 800 });
    Object.defineProperty(evt, "pageY", { value: 100 });
    document.getElementById("orvale_container").dispatchEvent(evt);
    assert.ok(evt.defaultPrevented);
    assert.deepEqual([menu.style.left, menu.style.top], ["667px", "94px"]);
    assert.ok(menu.classList.contains("visible"));

    document.body.dispatchEvent(mouse("click", { ctrlKey: true }));
    assert.ok(menu.classList.contains("visible"), "a click with Ctrl keeps it");
    document.getElementById("orvale_container").dispatchEvent(mouse("click"));
    assert.ok(menu.classList.contains("hidden"));
  });

  test("class helpers act on the first match; the header's modified mark toggles", () => {
    document.body.insertAdjacentHTML("beforeend", "<i class='k'></i><i class='k'></i>");
    ui.addClass({ selector: ".k", className: "on" });
    assert.deepEqual([...document.querySelectorAll(".k")].map((el) => el.classList.contains("on")), [true, false]);
    ui.removeClass({ selector: ".k", className: "on" });
    assert.equal(document.querySelectorAll(".on").length, 0);
    ui.setHeaderModified(true);
    assert.ok(document.querySelector("orvale-header").classList.contains("modified"));
    ui.setHeaderModified(false);
    assert.ok(!document.querySelector("orvale-header").classList.contains("modified"));
  });
});

describe("window resizer", () => {
  let clock;
  let resizer;
  beforeEach(async () => {
    await startPage();
    setWindowSize(817, 322);
    resizer = document.querySelector(".orvale_resizer");
    clock = installFakeTimers();
  });
  afterEach(() => clock.restore());

  const at = (type, x, y, init = {}) => {
    const evt = pointer(type, { clientX: x, clientY: y, pointerId: 7, ...init });
    Object.defineProperty(evt, "pageX", { value: x });
    Object.defineProperty(evt, "pageY", { value: y });
    return evt;
  };

  test("dragging 100 right and 50 down from 817 x 322 asks for 917 x 372", async () => {
    resizer.dispatchEvent(at("pointerdown", 800, 300));
    assert.ok(resizer.classList.contains("pressed"));
    assert.ok(resizer.hasPointerCapture(7));
    resizer.dispatchEvent(at("pointermove", 850, 320));
    clock.tick(10);
    resizer.dispatchEvent(at("pointermove", 880, 340)); // inside the 30 ms window: dropped
    clock.tick(25);
    resizer.dispatchEvent(at("pointermove", 900, 350));
    resizer.dispatchEvent(at("pointerup", 900, 350));
    await settle();
    assert.deepEqual(callsTo("fitWindowInRectangle"), [
      [0, 0, 867, 342],
      [0, 0, 917, 372],
    ]);
    assert.ok(!resizer.classList.contains("pressed"));
    assert.ok(!resizer.hasPointerCapture(7));
    assert.equal(resizer.onpointermove, null);
    clock.tick(100);
    resizer.dispatchEvent(at("pointermove", 950, 400));
    await settle();
    assert.equal(callsTo("fitWindowInRectangle").length, 2, "moves after the release ask nothing");
  });

  test("presses with Ctrl, Alt or another button do not start a drag", async () => {
    for (const init of [{ ctrlKey: true }, { altKey: true }, { button: 2 }]) {
      resizer.dispatchEvent(at("pointerdown", 800, 300, init));
      assert.ok(!resizer.classList.contains("pressed"));
      assert.equal(resizer.onpointermove, null);
    }
  });
});

describe("DOM callbacks", () => {
  let ui;
  let plugin;
  beforeEach(async () => {
    ({ ui, plugin } = await startPage());
  });

  test("Reset Window Size asks for the default width", async () => {
    document.getElementById("orvale_context_ui_reset").dispatchEvent(mouse("click"));
    await settle();
    assert.deepEqual(callsTo("setSettingValue"), [["ui_w", 0]]);
  });

  test("Paste keeps the focus where it is", () => {
    const evt = mouse("mousedown");
    document.getElementById("orvale_context_paste").dispatchEvent(evt);
    assert.ok(evt.defaultPrevented);
  });

  test("the about item opens the about dialog", async () => {
    document.querySelector(".orvale_open_about").dispatchEvent(mouse("click"));
    const dialog = document.querySelector("orvale-dialog");
    await dialog.updateComplete;
    assert.equal(dialog.state.id, "about");
    assert.equal(dialog.querySelector(".field_productName").textContent, "Plumora Reverb Vode");
    assert.match(dialog.querySelector(".panel").textContent.replace(/\s+/g, " "), /v\.1\.0\.5 \(build 1\).*Tarnwick by Orvale/);
    ui.closeDialog();
    await settle();
  });

  test("elements created later get handlers only when registered with themselves", () => {
    const late = document.createElement("li");
    late.id = "orvale_context_ui_reset_late";
    late.className = "orvale_open_about";
    document.body.appendChild(late);
    let opened = 0;
    ui.openAboutDialog = () => opened++;
    late.dispatchEvent(mouse("click"));
    assert.equal(opened, 0);
    ui.registerCallbacks(late);
    late.dispatchEvent(mouse("click"));
    assert.equal(opened, 1);
    ui.registerCallbacks(late);
    late.dispatchEvent(mouse("click"));
    assert.equal(opened, 2, "registering again adds no second handler");
  });

  test("the resize pass sizes canvases and hands the controls their sizes", () => {
    const canvas = document.getElementById("viz");
    setBox(canvas.parentElement, { width: 300, height: 200 });
    Object.defineProperty(window, "devicePixelRatio", { configurable: true, value: 2 });
    const realStyle = window.getComputedStyle;
    window.getComputedStyle = (el) => (el.id === "decay" ? { width: "71.9px", height: "70.2px" } : realStyle(el));
    let resized = 0;
    plugin.onResize = () => resized++;
    try {
      ui._resize();
    } finally {
      window.getComputedStyle = realStyle;
      Object.defineProperty(window, "devicePixelRatio", { configurable: true, value: 1 });
    }
    assert.deepEqual([canvas.width, canvas.height], [600, 400]);
    const wrapper = document.getElementById("decay-param");
    assert.equal(wrapper.style.getPropertyValue("--width"), "71");
    assert.equal(wrapper.style.getPropertyValue("--height"), "70");
    assert.equal(resized, 1);
  });

  test("window resizes run the resize pass at most once per 16.7 ms", () => {
    const clock = installFakeTimers();
    let passes = 0;
    plugin.onResize = () => passes++;
    try {
      for (let t = 0; t < 50; t += 5) {
        window.dispatchEvent(new window.Event("resize"));
        clock.tick(5);
      }
    } finally {
      clock.restore();
    }
    assert.equal(passes, 3);
  });
});

describe("dialogs", () => {
  let ui;
  let dialog;
  beforeEach(async () => {
    ({ ui } = await startPage());
    dialog = document.querySelector("orvale-dialog");
  });

  const container = () => dialog.querySelector(".container");
  const button = (cls) => dialog.querySelector(`button.${cls}`);

  test("confirming resolves with true; the panel shows text and the button label", async () => {
    const answer = ui.openConfirmationDialog({ innerText: "Do you want to delete ", innerHTML: "<b>Hall</b>?", button: "Delete" });
    await dialog.updateComplete;
    assert.ok(container().classList.contains("visible"));
    assert.equal(dialog.querySelector(".text b").textContent, "Hall");
    assert.equal(button("confirm").textContent, "Delete");
    button("confirm").click();
    assert.equal(await answer, true);
    await dialog.updateComplete;
    assert.ok(container().classList.contains("hidden"));
  });

  for (const [what, act] of [
    ["the Cancel button", () => button("cancel").click()],
    ["a press beside the panel", () => container().dispatchEvent(mouse("mousedown"))],
    ["the closer", () => dialog.querySelector(".closer").dispatchEvent(mouse("mousedown"))],
    ["a press on the dialog element itself", () => dialog.dispatchEvent(mouse("mousedown"))],
  ]) {
    test(`${what} refuses the answer`, async () => {
      const answer = ui.openConfirmationDialog({ innerText: "Sure?", button: "OK" });
      await dialog.updateComplete;
      act();
      await assert.rejects(answer);
      await dialog.updateComplete;
      assert.ok(container().classList.contains("hidden"));
    });
  }

  test("a press inside the panel keeps the dialog open", async () => {
    const answer = ui.openConfirmationDialog({ innerText: "Sure?", button: "OK" });
    await dialog.updateComplete;
    dialog.querySelector(".text").dispatchEvent(mouse("mousedown"));
    assert.ok(dialog.state);
    ui.closeDialog();
    await assert.rejects(answer);
  });

  test("opening a second dialog refuses the first", async () => {
    const first = ui.openConfirmationDialog({ innerText: "First", button: "OK" });
    const second = ui.openInputDialog({ innerText: "Name:", button: "Save", value: "Hall" });
    await assert.rejects(first);
    await dialog.updateComplete;
    assert.equal(dialog.state.id, "input");
    button("confirm").click();
    assert.equal(await second, "Hall");
  });

  test("the input dialog answers the typed text; an empty field refuses", async () => {
    let answer = ui.openInputDialog({ innerText: "Save user preset as:", button: "Save", value: "Old" });
    await dialog.updateComplete;
    const input = dialog.querySelector("#dialog_input");
    assert.equal(input.value, "Old");
    assert.ok(input.required);
    input.value = "Warm Hall";
    dialog.querySelector("form").dispatchEvent(new window.Event("submit", { cancelable: true }));
    assert.equal(await answer, "Warm Hall");

    answer = ui.openInputDialog({ innerText: "Save user preset as:", button: "Save", value: "Old" });
    await dialog.updateComplete;
    assert.equal(dialog.querySelector("#dialog_input").value, "Old", "each opening proposes its value again");
    dialog.querySelector("#dialog_input").value = "";
    button("confirm").click();
    await assert.rejects(answer);
  });

  test("a right click in the field shows the input menu instead of the web view's", async () => {
    setWindowSize(817, 322);
    const answer = ui.openInputDialog({ innerText: "Name:", button: "Save" });
    await dialog.updateComplete;
    const evt = mouse("contextmenu");
    Object.defineProperty(evt, "pageX", { value: 100 });
    Object.defineProperty(evt, "pageY", { value: 50 });
    dialog.querySelector("#dialog_input").dispatchEvent(evt);
    assert.ok(evt.defaultPrevented);
    const menu = document.getElementById("contextmenu_input");
    assert.deepEqual([menu.style.left, menu.style.top, menu.className], ["102px", "44px", "contextmenu visible"]);
    assert.ok(document.getElementById("contextmenu").classList.contains("hidden"));
    ui.closeDialog();
    await assert.rejects(answer);
  });

  test("without a dialog the openers refuse", async () => {
    ui.layout.dialog = null;
    await assert.rejects(ui.openConfirmationDialog({}));
    await assert.rejects(ui.openInputDialog({}));
    await ui.openAboutDialog().catch(() => "refused");
  });
});
