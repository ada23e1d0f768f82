import { test, before, beforeEach } from "node:test";
import assert from "node:assert/strict";

import { calls, emitEvent, mouse, pointer, resetBridge } from "./support/page.mjs";
import { callsTo, library, settleAll, startProductPage } from "./productPage.mjs";

let page;

before(async () => {
  page = await startProductPage();
});

// Every test starts from a fresh library and the page showing its list, Factory/Default current.
async function restart(userFiles = {}, record) {
  library.reset(userFiles);
  await page.plugin.loadProgram({ type: 0, index: 0, force: true });
  if (record) library.record = record;
  page.plugin.setPrograms(library.list());
  page.header.programPath = ["Factory"];
  page.header.hideProgramList();
  page.dialog.close();
  await settleAll(page);
  calls.length = 0;
}

beforeEach(() => restart());

const $ = (selector) => page.header.querySelector(selector);
const $$ = (selector) => [...page.header.querySelectorAll(selector)];
const click = async (element) => {
  assert.ok(element, "element to click exists");
  element.dispatchEvent(mouse("click"));
  await settleAll(page);
};
const currentName = () => $(".current").textContent.trim();
const levelTexts = () => $$(".level").map((level) =>
  [...level.querySelectorAll("li")].map((li) => `${li.querySelector(".name").textContent.trim()}[${[...li.classList].join(" ")}]`));
const isModified = () => page.header.classList.contains("modified");
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const paramEvent = (name, value) =>
  emitEvent("juce::param", { index: page.plugin.findParameterByName(name).index, value });

/** Answers the open dialog as the user would. */
async function answerDialog(answer) {
  await settleAll(page);
  assert.ok(page.dialog.state, "a dialog is open");
  const data = page.dialog.state.data;
  page.dialog.close(answer);
  await settleAll(page);
  return data;
}

test("the list opens on the current program's folder and shows every level of its branch", async () => {
  await page.plugin.loadProgram({ type: 0, index: 2 }); // Factory/Hall/Medium Hall Front
  await settleAll(page);
  assert.equal(currentName(), "Medium Hall Front");
  assert.deepEqual(levelTexts(), [
    ["Factory[folder selected active]", "User[folder]"],
    ["Room[folder]", "Hall[folder selected active]", "Default[program]"],
    ["Medium Hall Front[program active]", "Large Hall Rear[program]"],
  ]);
  await click($(".programs"));
  assert.ok($(".programs").classList.contains("active"));
  await click($(".programs"));
  assert.ok(!$(".programs").classList.contains("active"));
});

test("with no user programs the User folder opens on an empty level", async () => {
  await click($$(".folder").find((li) => li.textContent.includes("User")));
  assert.deepEqual(page.header.programPath, ["User"]);
  assert.deepEqual(levelTexts(), [["Factory[folder active]", "User[folder selected]"], []]);
});

test("a click on a program row loads it, even when it is the current one", async () => {
  await click($$(".program").find((li) => li.textContent.includes("Default")));
  assert.deepEqual(callsTo("loadPluginProgram"), [[0, 0, "Factory/Default"]]);
});

test("loading a program sends the values it moved and takes its values as reference", async () => {
  page.plugin.getParameter("amount").update(30); // not part of factory programs: kept
  calls.length = 0;
  await click($(".next"));
  assert.deepEqual(callsTo("loadPluginProgram"), [[0, 1, "Factory/Room/Small Room Front"]]);
  assert.deepEqual(callsTo("setParamValue"), [[1, 0]]); // only Decay moved (50 to 0)
  assert.equal(page.plugin.getParameter("decay").value, 0);
  assert.equal(page.plugin.getParameter("amount").value, 30);
  assert.equal(currentName(), "Small Room Front");
  await wait(70);
  assert.equal(isModified(), false);
});

test("stepping crosses from the factory programs to the user programs and back", async () => {
  await restart({ A: { Decay: 10 }, B: { Decay: 20 } });
  const last = { type: 0, index: 3 };
  await page.plugin.loadProgram(last);
  await settleAll(page);
  calls.length = 0;
  await click($(".next"));
  assert.deepEqual(callsTo("loadPluginProgram"), [[1, 0, "User/A"]]);
  assert.equal(currentName(), "A");
  calls.length = 0;
  await click($(".previous"));
  assert.deepEqual(callsTo("loadPluginProgram"), [[0, 3, "Factory/Hall/Large Hall Rear"]]);
});

test("without user programs next is disabled on the last factory program; previous on the first does nothing", async () => {
  assert.ok($(".previous").classList.contains("disabled"));
  await page.plugin.loadPreviousProgram();
  assert.deepEqual(callsTo("loadPluginProgram"), []);
  await page.plugin.loadProgram({ type: 0, index: 3 });
  await settleAll(page);
  assert.ok($(".next").classList.contains("disabled"));
  assert.ok(!$(".previous").classList.contains("disabled"));
});

test("the modified mark ignores changes below one decimal, shows 50 ms after a change and clears on reload", async () => {
  paramEvent("Decay", 50.04);
  await wait(70);
  assert.equal(isModified(), false);
  paramEvent("Decay", 50.06);
  assert.equal(isModified(), false, "not at once");
  await wait(70);
  assert.equal(isModified(), true);
  await click($(".reload"));
  assert.deepEqual(callsTo("loadPluginProgram"), [[0, 0, "Factory/Default"]]);
  assert.equal(isModified(), false);
  assert.equal(page.plugin.getParameter("decay").value, 50);
});

// A host's preset restored while the page is open: the native side sends the list again with the
// record the state holds (here naming Factory/Default, Decay 30 in the host's values).
test("a program list sent after a host restore makes its program current: named, reloaded", async () => {
  await page.plugin.loadProgram({ type: 0, index: 2 });
  await settleAll(page);
  assert.equal(currentName(), "Medium Hall Front");
  library.record = { type: 0, index: 0, name: "Factory/Default", values: { ...library.programValues(false), Decay: 30 } };
  emitEvent("juce::programs", library.list());
  paramEvent("Decay", 30);
  await settleAll(page);
  await wait(70);
  assert.equal(currentName(), "Default");
  assert.equal(isModified(), false, "the page's values are the restored record's");
  paramEvent("Decay", 40);
  await wait(70);
  assert.equal(isModified(), true);
  calls.length = 0;
  await click($(".reload"));
  assert.deepEqual(callsTo("loadPluginProgram"), [[0, 0, "Factory/Default"]]);
});

test("a mark requested and withdrawn within 50 ms never shows", async () => {
  paramEvent("Decay", 60);
  paramEvent("Decay", 50);
  await wait(70);
  assert.equal(isModified(), false);
});

test("a program list without reference values counts as modified", async () => {
  page.plugin.setPrograms({ ...library.list(), current: { type: 0, index: 0, name: "Factory/Default", values: false } });
  await wait(70);
  assert.equal(isModified(), true);
});

test("SAVE on a factory program asks for a name; SAVE AS writes it and makes it current", async () => {
  await click($(".save"));
  const data = await answerDialog("Warm Hall");
  assert.equal(data.innerText, "Save user preset as:");
  assert.equal(data.button, "Save");
  assert.equal(data.value, "Default");
  assert.deepEqual(callsTo("exportPluginProgram"), [["Warm Hall"]]);
  assert.deepEqual(callsTo("loadPluginProgram"), [[1, 0, "User/Warm Hall"]]);
  assert.deepEqual(page.plugin.getCurrentProgram(), { category: "user", name: "User/Warm Hall", type: 1, index: 0 });
  assert.equal(currentName(), "Warm Hall");
  assert.deepEqual(page.header.programPath, ["User"]);
});

test("the save menu closes once a choice is made and opens again once the pointer moves on or leaves", async () => {
  const menuClosed = () => $(".save").classList.contains("closed");
  const at = (type, clientX, clientY) => $(".save").dispatchEvent(pointer(type, { clientX, clientY }));
  for (const [type, x, y] of [["pointermove", 330, 40], ["pointerleave", 330, 200]]) {
    at("pointerleave", 0, 200); // the pointer comes from elsewhere
    await settleAll(page);
    assert.equal(menuClosed(), false);
    $$(".save .item").find((item) => item.textContent === "SAVE AS ...").dispatchEvent(
      mouse("click", { clientX: 330, clientY: 76 }));
    await settleAll(page);
    assert.equal(menuClosed(), true);
    // The dialog, which covers the page, takes the pointer off the button and gives it back
    // where it was.
    at("pointerleave", 330, 76);
    await settleAll(page);
    assert.equal(menuClosed(), true);
    await answerDialog("Warm Hall");
    at("pointerenter", 330, 76);
    await settleAll(page);
    assert.equal(menuClosed(), true, type);
    at(type, x, y);
    await settleAll(page);
    assert.equal(menuClosed(), false, type);
  }
  assert.deepEqual(callsTo("exportPluginProgram"), [["Warm Hall"], ["Warm Hall"]]);
});

test("SAVE on a user program overwrites its file without asking", async () => {
  await restart({ "Live/Vocals": { Decay: 30 } });
  await page.plugin.loadProgram({ type: 1, index: 0 });
  await settleAll(page);
  page.plugin.getParameter("decay").update(35);
  calls.length = 0;
  await click($$(".save .item").find((item) => item.textContent === "SAVE"));
  assert.equal(page.dialog.state, null);
  assert.deepEqual(callsTo("exportPluginProgram"), [["User/Live/Vocals"]]);
  // "User/User/Live/Vocals" is not in the list: the program stays current with the saved values.
  assert.deepEqual(callsTo("loadPluginProgram"), []);
  assert.equal(page.plugin.getCurrentProgram().name, "User/Live/Vocals");
  assert.equal(page.plugin.programs.parameterValues.Decay, 35);
  await wait(70);
  assert.equal(isModified(), false);
});

test("cancelled dialogs, empty answers and names that cannot be files change nothing", async () => {
  for (const answer of [undefined, "", "   ", "../outside", "a/../../b", "x:y", "two//slashes"]) {
    const saving = page.header.exportCurrentPluginProgram();
    await answerDialog(answer);
    assert.equal(await saving, false, JSON.stringify(answer));
  }
  assert.deepEqual(callsTo("exportPluginProgram"), []);
});

test("a name is trimmed before it is saved", async () => {
  page.header.exportCurrentPluginProgram();
  await answerDialog("  Live / Warm Hall  ");
  assert.deepEqual(callsTo("exportPluginProgram"), [["Live/Warm Hall"]]);
  assert.equal(page.plugin.getCurrentProgram().name, "User/Live/Warm Hall");
});

test("false, rejected and malformed answers of the program functions leave the page as it was", async () => {
  const before = JSON.stringify(page.plugin.programs);
  const answers = [
    { answer: () => false },
    { answer: () => Promise.reject(new Error("bridge gone")) },
    { answer: () => ({ categories: "x" }), isObject: true },
    { answer: () => "text" },
  ];
  for (const { answer, isObject } of answers) {
    for (const name of ["exportPluginProgram", "loadPluginProgram", "deletePluginProgram", "duplicatePluginProgram", "importPluginPrograms"]) {
      library.overrides.set(name, answer);
    }
    assert.equal(await page.plugin.exportCurrentProgram("X"), false);
    // A load answer that is an object is a values object; its unknown members move nothing.
    if (!isObject) assert.equal(await page.plugin.loadProgram({ type: 0, index: 1 }), false);
    assert.equal(await page.plugin.deleteProgram({ type: 0, index: 1 }), false);
    assert.equal(await page.plugin.duplicateProgram({ type: 0, index: 1, name: "Small Room Front" }, "Y"), false);
    assert.equal(await page.plugin.importPrograms([{ name: "Z.orvp", json: "{}" }]), false);
  }
  assert.equal(JSON.stringify(page.plugin.programs), before);
  assert.equal(callsTo("setParamValue").length, 0);
});

test("a load answer with values of the wrong kind or out of range moves nothing", async () => {
  library.overrides.set("loadPluginProgram", () => ({ Decay: "80", Width: 1000, Sphere: 0.5, Azimuth: null, Unknown: 3 }));
  assert.equal(await page.plugin.loadProgram({ type: 0, index: 1 }), true);
  assert.deepEqual(callsTo("setParamValue"), []);
  assert.equal(page.plugin.getParameter("width").value, 100);
});

test("duplicating a user program copies its file by full name and makes the copy current", async () => {
  await restart({ "Live/Vocals": { Decay: 30 } });
  await click($$(".folder").find((li) => li.textContent.includes("User")));
  await click($$(".folder").find((li) => li.textContent.includes("Live")));
  await click($(".program.user .duplicate"));
  const data = await answerDialog("Vocals 2");
  assert.equal(data.innerHTML, "Save a copy of <b>Vocals</b> as:");
  assert.equal(data.value, "Vocals");
  assert.deepEqual(callsTo("duplicatePluginProgram"), [["User/Live/Vocals", "Vocals 2"]]);
  assert.deepEqual(callsTo("loadPluginProgram"), [[1, 1, "User/Vocals 2"]]);
  assert.equal(currentName(), "Vocals 2");
});

test("duplicating the current factory program saves the current values under the new name", async () => {
  await click($(".program.active .duplicate"));
  await answerDialog("My Default");
  assert.deepEqual(callsTo("exportPluginProgram"), [["My Default"]]);
  assert.deepEqual(callsTo("duplicatePluginProgram"), []);
  assert.equal(page.plugin.getCurrentProgram().name, "User/My Default");
});

test("program names shown in dialogs as markup are escaped", async () => {
  await restart({ "<img src=x onerror=alert(1)>": { Decay: 1 } });
  await click($$(".folder").find((li) => li.textContent.includes("User")));
  await click($(".program.user .delete"));
  const data = await answerDialog(undefined);
  assert.equal(data.innerHTML, "Do you want to delete <b>&#60;img src=x onerror=alert(1)&#62;</b>?");
  assert.deepEqual(callsTo("deletePluginProgram"), []);
});

test("deleting the current user program leaves it unnamed, and SAVE then asks for a name", async () => {
  await restart({ A: { Decay: 10 }, B: { Decay: 20 } });
  await page.plugin.loadProgram({ type: 1, index: 1 });
  await settleAll(page);
  calls.length = 0;
  await click($$(".program.user")[1].querySelector(".delete"));
  const data = await answerDialog(true);
  assert.equal(data.button, "Delete");
  assert.deepEqual(callsTo("deletePluginProgram"), [["User/B"]]);
  assert.deepEqual(page.plugin.programs.current, { type: 1, index: -1 });
  assert.equal(currentName(), "");
  await click($(".previous"));
  assert.deepEqual(callsTo("loadPluginProgram"), [[0, 3, "Factory/Hall/Large Hall Rear"]]);
  await restart({ A: {} }, { type: 1, index: -1, name: "User/Gone", values: {} });
  await click($(".save"));
  assert.equal(page.dialog.state?.id, "input");
  assert.equal(page.dialog.state.data.value, "");
});

test("reveal asks the native side to show the row's file", async () => {
  await restart({ "Live/Vocals": {} });
  page.header.programPath = ["User", "Live"];
  await settleAll(page);
  await click($(".program.user .reveal"));
  assert.deepEqual(callsTo("revealPluginProgram"), [["User/Live/Vocals"]]);
  assert.deepEqual(callsTo("loadPluginProgram"), [], "the tool's click does not reach the row");
});

test("factory rows have no reveal or delete tools", async () => {
  assert.equal($$(".program:not(.user) .reveal, .program:not(.user) .delete").length, 0);
  assert.ok($$(".program:not(.user)").every((row) => row.querySelector(".duplicate")));
});

// Files as the web view hands them over on a drop.
function dropFiles(files) {
  const layout = page.layout;
  const dataTransfer = { files };
  const over = new window.Event("dragover", { bubbles: true, cancelable: true });
  layout.dispatchEvent(over);
  assert.ok(layout.classList.contains("dragover"));
  assert.ok(over.defaultPrevented);
  const drop = new window.Event("drop", { bubbles: true, cancelable: true });
  drop.dataTransfer = dataTransfer;
  layout.dispatchEvent(drop);
  assert.ok(drop.defaultPrevented);
  assert.ok(!layout.classList.contains("dragover"));
}

const waitFor = async (condition) => {
  for (let i = 0; i < 50 && !condition(); i++) await wait(5);
  await settleAll(page);
};

test("dropped program files are imported and the first one read becomes current", async () => {
  dropFiles([
    new window.File(['{"Decay": 12.0}'], "Warm Hall.orvp"),
    new window.File(["not a program"], "notes.txt"),
    new window.File(['{"Decay": 13.0}'], "Dark.orvp"),
  ]);
  await waitFor(() => callsTo("importPluginPrograms").length > 0);
  const [[batch]] = callsTo("importPluginPrograms");
  assert.deepEqual(batch.map((entry) => entry.name).sort(), ["Dark.orvp", "Warm Hall.orvp"]);
  assert.equal(batch.find((entry) => entry.name === "Dark.orvp").json, '{"Decay": 13.0}');
  assert.equal(page.plugin.getCurrentProgram().name, "User/" + batch[0].name.replace(".orvp", ""));
});

test("drops without usable program files import nothing", async () => {
  dropFiles([
    new window.File(["x"], "notes.txt"),
    new window.File(["x"], "UPPER.ORVP"),
    new window.File(["x"], ".orvp"),
    new window.File(["x".repeat((1 << 20) + 1)], "huge.orvp"),
  ]);
  await wait(30);
  assert.deepEqual(callsTo("importPluginPrograms"), []);
});

test("a newer version adds the download button after the spacer; it opens the product page", async () => {
  assert.equal($("#orvale_notification_update"), null);
  emitEvent("juce::versioncheck", { status: "success", data: { version: "1.1.0", timestamp: "1891358049" } });
  await settleAll(page);
  const button = $("#orvale_notification_update");
  assert.equal(button.textContent.trim(), "DOWNLOAD v1.1.0");
  assert.ok(button.previousElementSibling.classList.contains("spacer"));
  await click(button);
  assert.deepEqual(callsTo("openProductURL"), [[]]);
});

test("a click in the controls' container or on the spacer closes the list", async () => {
  await click($(".programs"));
  assert.ok($(".programs").classList.contains("active"));
  await click(document.getElementById("orvale_container"));
  assert.ok(!$(".programs").classList.contains("active"));
  await click($(".programs"));
  await click($(".spacer"));
  assert.ok(!$(".programs").classList.contains("active"));
  assert.equal(typeof resetBridge, "function");
});
