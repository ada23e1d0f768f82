import { beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { html } from "/lib/js/lit.min.js";
import { OrvaleLayout } from "/lib/js/Orvale/components/OrvaleLayout.js";

class TestLayout extends OrvaleLayout {
  render() {
    return super.render(html`<div class="controls">controls</div>`);
  }
}
customElements.define("orvale-layout", TestLayout);

class FakePlugin {
  constructor(programs = false) {
    this.inits = 0;
    this.imported = [];
    this.programs = programs;
  }
  init() {
    this.inits++;
  }
  usesPrograms() {
    return this.programs;
  }
  importPrograms(batch) {
    this.imported.push(batch);
  }
}

async function place(plugin) {
  document.body.innerHTML = "";
  const layout = document.createElement("orvale-layout");
  document.body.appendChild(layout);
  layout.setPlugin(plugin);
  await layout.updateComplete;
  return layout;
}

describe("layout frame", () => {
  test("renders header, hidden controls, dialog and resizer, in that order", async () => {
    const layout = await place(new FakePlugin());
    const children = [...layout.children].map((el) => [el.tagName.toLowerCase(), el.id, el.className]);
    assert.deepEqual(children, [
      ["orvale-header", "", "row"],
      ["div", "orvale_container", "column hidden"],
      ["orvale-dialog", "", ""],
      ["div", "", "orvale_resizer nw-se orvale_pointer_capture"],
    ]);
    assert.equal(layout.querySelector("#orvale_container .controls").textContent, "controls");
  });

  test("starts the plug-in object after each render and adopts header and dialog", async () => {
    const plugin = new FakePlugin();
    const layout = await place(plugin);
    assert.equal(plugin.inits, 1);
    layout.requestUpdate();
    await layout.updateComplete;
    assert.equal(plugin.inits, 2, "the plug-in object itself acts only once");
    assert.equal(layout.header, document.querySelector("orvale-header"));
    assert.equal(layout.dialog, document.querySelector("orvale-dialog"));
    assert.equal(layout.header.getPlugin(), plugin);
    assert.equal(layout.dialog.getPlugin(), plugin);
    assert.equal(layout.getPlugin(), plugin);
  });

  test("a click in the controls closes the header's program list", async () => {
    const layout = await place(new FakePlugin());
    let closed = 0;
    layout.header.hideProgramList = () => closed++;
    document.getElementById("orvale_container").click();
    assert.equal(closed, 1);
  });
});

describe("dropping program files", () => {
  const drop = (layout, type, files = []) => {
    const evt = new window.Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(evt, "dataTransfer", { value: { files } });
    layout.dispatchEvent(evt);
    return evt;
  };
  const file = (name, text) => new window.File([text], name, { type: "application/octet-stream" });
  const until = async (condition) => {
    for (let i = 0; i < 100 && !condition(); i++) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  };

  let plugin;
  let layout;
  beforeEach(async () => {
    plugin = new FakePlugin(true);
    layout = await place(plugin);
  });

  test("dragging over the window marks the layout and cancels the web view's default", () => {
    const enter = drop(layout, "dragenter");
    assert.ok(enter.defaultPrevented);
    assert.ok(layout.classList.contains("dragover"));
    drop(layout, "dragleave");
    assert.ok(!layout.classList.contains("dragover"));
    drop(layout, "dragover");
    assert.ok(layout.classList.contains("dragover"));
    drop(layout, "dragend");
    assert.ok(!layout.classList.contains("dragover"));
  });

  test("only .orvp files are read and imported, as one batch", async () => {
    const evt = drop(layout, "drop", [
      file("Warm Hall.orvp", '{"Decay": 50}'),
      file("notes.txt", "x"),
      file("Room.ORVP", "{}"),
      file("Plate.orvp", '{"Decay": 20}'),
    ]);
    assert.ok(evt.defaultPrevented);
    await until(() => plugin.imported.length > 0);
    assert.equal(plugin.imported.length, 1);
    const batch = [...plugin.imported[0]].sort((a, b) => a.name.localeCompare(b.name));
    assert.deepEqual(batch, [
      { name: "Plate.orvp", json: '{"Decay": 20}' },
      { name: "Warm Hall.orvp", json: '{"Decay": 50}' },
    ]);
  });

  test("a drop without program files imports nothing", async () => {
    drop(layout, "drop", [file("a.txt", "x")]);
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.deepEqual(plugin.imported, []);
  });

  test("a layout whose plug-in object keeps no programs ignores drops", async () => {
    const plain = new FakePlugin(false);
    const other = await place(plain);
    const evt = drop(other, "dragover");
    assert.ok(!evt.defaultPrevented);
    assert.ok(!other.classList.contains("dragover"));
  });
});
