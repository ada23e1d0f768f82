import { test } from "node:test";
import assert from "node:assert/strict";

import { ItemCollection, splitProgramName } from "../../../editor/web/lib/js/Orvale/ItemCollection.js";

const factory = ["Factory/Default", "Factory/Room/Small Room Front", "Factory/Hall/Medium Hall Front",
  "Factory/Room/Medium Room Front"];

function collection(userItems = [], current = { type: 0, index: 0, name: "Factory/Default" }) {
  const programs = new ItemCollection();
  programs.setData({
    categories: [{ items: factory, name: "factory" }, { items: userItems, name: "user" }],
    current,
  });
  return programs;
}

// Folders have no prototype; compare them as plain data.
const plain = (tree) => JSON.parse(JSON.stringify(tree));

test('the program tree nests names at "/" and keeps the list order', () => {
  const tree = collection(["User/A", "User/Live/Vocals"]).getTree();
  assert.deepEqual(Object.keys(tree), ["Factory", "User"]);
  assert.deepEqual(plain(tree), {
    Factory: {
      Default: { type: 0, index: 0 },
      Room: { "Small Room Front": { type: 0, index: 1 }, "Medium Room Front": { type: 0, index: 3 } },
      Hall: { "Medium Hall Front": { type: 0, index: 2 } },
    },
    User: { A: { type: 1, index: 0 }, Live: { Vocals: { type: 1, index: 1 } } },
  });
  assert.deepEqual(Object.keys(tree.Factory), ["Default", "Room", "Hall"]);
});

test("the tree always has a User folder, empty without user programs", () => {
  assert.deepEqual(plain(collection([]).getTree()).User, {});
  assert.deepEqual(plain(new ItemCollection().getTree()), { User: {} });
});

test("names from the list cannot break the tree", () => {
  const tree = collection(["User/__proto__/x", "User//b/", "User/Live", "User/Live/Vocals", "", "User"]).getTree();
  assert.deepEqual(plain(tree.User.__proto__), { x: { type: 1, index: 0 } });
  assert.deepEqual(plain(tree.User.b), { type: 1, index: 1 });
  // A folder and a program of one name: the folder keeps its programs reachable.
  assert.deepEqual(plain(tree.User.Live), { Vocals: { type: 1, index: 3 } });
  assert.equal(Object.getPrototypeOf({}).polluted, undefined);
  assert.deepEqual(splitProgramName(42), []);
});

test("malformed lists are taken without throwing", () => {
  const cases = [
    {},
    { categories: "x" },
    { categories: [null, 5] },
    { categories: [{ items: "abc", name: 7 }] },
    { categories: [{ items: [1, null, "Factory/A"] }], current: { type: "a", index: 2.5 } },
  ];
  for (const data of cases) {
    const programs = new ItemCollection();
    programs.setData(data);
    assert.doesNotThrow(() => {
      programs.getTree();
      programs.next();
      programs.previous();
      programs.getCurrent();
    });
  }
  const programs = new ItemCollection();
  programs.setData(cases[4]);
  assert.equal(programs.get({ type: 0, index: 0 }), undefined); // a number is no name
  assert.equal(programs.get({ type: 0, index: 2 }), "Factory/A");
  assert.deepEqual(programs.current, { type: 0, index: -1 });
});

test("get, indexOf and getCurrent answer nothing outside the list", () => {
  const programs = collection(["User/A"]);
  assert.equal(programs.get({ type: 0, index: 1 }), "Factory/Room/Small Room Front");
  assert.equal(programs.get({ type: 0, index: 4 }), undefined);
  assert.equal(programs.get({ type: 2, index: 0 }), undefined);
  assert.equal(programs.get({ type: 0, index: -1 }), undefined);
  assert.equal(programs.indexOf({ type: 1, value: "User/A" }), 0);
  assert.equal(programs.indexOf({ type: 1, value: "User/B" }), -1);
  assert.equal(programs.indexOf({ type: 5, value: "User/A" }), -1);
  assert.deepEqual(programs.getCurrent(), { category: "factory", name: "Factory/Default", type: 0, index: 0 });
  programs.setCurrent({ type: 3, index: 0 });
  assert.deepEqual(programs.getCurrent(), {});
  assert.equal(new ItemCollection().isEmpty(), true);
  assert.equal(programs.getNumCategories(), 2);
  assert.equal(new ItemCollection().getNumItemsInCurrentCategory(), 0);
});

test("stepping runs through all factory programs, then all user programs", () => {
  const cases = [
    // user items, current, previous, next
    { user: ["User/A", "User/B"], current: [0, 3], previous: [0, 2], next: [1, 0] },
    { user: ["User/A", "User/B"], current: [1, 0], previous: [0, 3], next: [1, 1] },
    { user: ["User/A", "User/B"], current: [1, 1], previous: [1, 0], next: [1, 1] },
    { user: [], current: [0, 3], previous: [0, 2], next: [0, 3] },
    { user: [], current: [0, 0], previous: [0, 0], next: [0, 1] },
    // a deleted current user program (index -1) steps from the category's ends
    { user: ["User/A", "User/B"], current: [1, -1], previous: [0, 3], next: [1, 0] },
    // a list that shrank under the current index
    { user: ["User/A"], current: [1, 5], previous: [1, 0], next: [1, 5] },
  ];
  for (const { user, current, previous, next } of cases) {
    const programs = collection(user);
    programs.setCurrent({ type: current[0], index: current[1] });
    const label = JSON.stringify({ user, current });
    assert.deepEqual(programs.previous(), { type: previous[0], index: previous[1] }, label);
    assert.deepEqual(programs.next(), { type: next[0], index: next[1] }, label);
    assert.equal(programs.hasPrevious(), previous[0] !== current[0] || previous[1] !== current[1], label);
    assert.equal(programs.hasNext(), next[0] !== current[0] || next[1] !== current[1], label);
    assert.deepEqual(programs.current, { type: current[0], index: current[1] }, `${label} unchanged`);
  }
});

test("the modified check compares reference values to one decimal and skips unknown names", () => {
  const programs = collection();
  const values = { Decay: 50, Width: 100 };
  const getValue = (name) => values[name];
  assert.equal(programs.isModified(getValue), true, "no reference values");
  programs.parameterValues = { Sphere: 0, Decay: 50, Bypass: 0, Width: 100 };
  values.Sphere = 0;
  assert.equal(programs.isModified(getValue), false);
  values.Decay = 50.04;
  assert.equal(programs.isModified(getValue), false);
  values.Decay = 50.06;
  assert.equal(programs.isModified(getValue), true);
  values.Decay = 50;
  values.Width = 99.9;
  assert.equal(programs.isModified(getValue), true);
  programs.parameterValues = false; // the native record answers false when it has no values
  assert.equal(programs.isModified(getValue), true);
});

test("program names typed by the user must be usable file names inside the programs folder", async () => {
  const { normalizeProgramName } = await import("../../../editor/web/lib/js/Orvale/ItemCollection.js");
  const cases = [
    ["Warm Hall", "Warm Hall"],
    ["  Warm Hall  ", "Warm Hall"],
    ["Live / Vocals", "Live/Vocals"],
    ["User/My Hall", "User/My Hall"],
    ["Hall.v2", "Hall.v2"],
    ["", null],
    ["   ", null],
    ["../escape", null],
    ["Live/../../x", null],
    ["a//b", null],
    ["/abs", null],
    ["trailing/", null],
    [".", null],
    ["a\\b", null],
    ["a:b", null],
    ["what?", null],
    ["new\nline", null],
    ["x".repeat(201), null],
    [42, null],
    [undefined, null],
  ];
  for (const [text, expected] of cases) assert.equal(normalizeProgramName(text), expected, JSON.stringify(text));
});

test('dropped file names: only program files without folders, named after the text before the last "."', async () => {
  const { isValidProgramFileName, programNameOfFile } =
    await import("../../../editor/web/lib/js/Orvale/ItemCollection.js");
  assert.equal(isValidProgramFileName("Warm Hall.orvp"), true);
  for (const name of ["Warm Hall.ORVP", "Warm Hall.json", ".orvp", "../x.orvp", "a/b.orvp", "a\\b.orvp", "a\u0000.orvp", null]) {
    assert.equal(isValidProgramFileName(name), false, JSON.stringify(name));
  }
  assert.equal(programNameOfFile("Warm Hall.orvp"), "Warm Hall");
  assert.equal(programNameOfFile("Hall.v2.orvp"), "Hall.v2");
  assert.equal(programNameOfFile(".orvp"), ".orvp");
  assert.equal(programNameOfFile("plain"), "plain");
});

test("names from the list may use any characters but cannot leave the programs folder", async () => {
  const { isSafeProgramName } = await import("../../../editor/web/lib/js/Orvale/ItemCollection.js");
  for (const name of ["User/a:b", "User/Live/What?", "Warm Hall", "User/ spaced "]) assert.equal(isSafeProgramName(name), true, name);
  for (const name of ["User/../x", "User/./x", "", "User//x", "User/a\\b", "a\u0000", null]) {
    assert.equal(isSafeProgramName(name), false, JSON.stringify(name));
  }
});
