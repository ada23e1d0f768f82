import { html } from "/lib/js/lit.min.js";
import { OrvaleLayoutElement } from "/lib/js/Orvale/components/OrvaleElement.js";
import { isProgramLeaf, normalizeProgramName, splitProgramName } from "/lib/js/Orvale/ItemCollection.js";

// Program names come from files the user made or dropped, so they are escaped wherever a dialog
// shows them as markup.
export function escapeHTML(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const lastPart = (name) => splitProgramName(name).pop() ?? "";

const stop = (evt) => evt.stopPropagation();

// The page header: the program browser (previous, next, the current name with the folder list,
// save, reload), the update button and the about button.
export class OrvaleHeader extends OrvaleLayoutElement {
  static properties = {
    programPath: { attribute: false },
    updateData: { attribute: false },
    _saveMenuClosed: { state: true },
  };

  constructor() {
    super();
    this.programPath = ["Factory"];
    this.updateData = null;
    // The save menu shows while the pointer is over the save button. Once a choice is made it
    // stays closed until, with no dialog up, the pointer leaves the button or moves on it: the
    // name dialog takes the pointer off the button and hands it back where it was when it
    // closes, and some hosts never tell the page that the pointer went away.
    this._saveMenuClosed = false;
    this._saveChosenAt = null;
  }

  setUpdateData(data) {
    this.updateData = data ?? null;
  }

  // Opens the list on the folder of the given program name.
  setCurrentProgramPath(name) {
    this.programPath = splitProgramName(name).slice(0, -1);
  }

  toggleProgramList(evt) {
    this._programsElement()?.classList.toggle("active");
    evt?.stopPropagation();
  }

  hideProgramList() {
    this._programsElement()?.classList.remove("active");
  }

  getCurrentProgramName() {
    return lastPart(this.getPlugin()?.getCurrentProgram?.()?.name);
  }

  getCurrentProgramType() {
    return this.getPlugin()?.getCurrentProgram?.()?.type;
  }

  // "SAVE": a user program with a name is overwritten; anything else asks for a name first.
  saveCurrentPluginProgram(evt) {
    evt?.stopPropagation();
    this._closeSaveMenu(evt);
    const plugin = this.getPlugin();
    if (!plugin) return;
    const current = plugin.getCurrentProgram();
    if (current.type > 0 && current.name) plugin.saveCurrentProgram();
    else this.exportCurrentPluginProgram();
  }

  // "SAVE AS ..."
  exportCurrentPluginProgram(evt) {
    evt?.stopPropagation();
    this._closeSaveMenu(evt);
    const plugin = this.getPlugin();
    if (!plugin) return Promise.resolve(false);
    return this._askForName({ innerText: "Save user preset as:", value: this.getCurrentProgramName() },
      (name) => plugin.exportCurrentProgram(name));
  }

  duplicateProgram(evt, program) {
    evt?.stopPropagation();
    const plugin = this.getPlugin();
    if (!plugin) return Promise.resolve(false);
    return this._askForName(
      { innerHTML: `Save a copy of <b>${escapeHTML(program.name)}</b> as:`, value: program.name },
      (name) => plugin.duplicateProgram(program, name));
  }

  deleteProgram(evt, program) {
    evt?.stopPropagation();
    const plugin = this.getPlugin();
    if (!plugin) return Promise.resolve(false);
    return plugin.UI.openConfirmationDialog({
      innerHTML: `Do you want to delete <b>${escapeHTML(program.name)}</b>?`, button: "Delete",
    }).then((confirmed) => (confirmed ? plugin.deleteProgram(program) : false), () => false);
  }

  revealProgram(evt, program) {
    evt?.stopPropagation();
    return this.getPlugin()?.revealProgram(program);
  }

  // A cancelled dialog, an empty answer or a name that cannot be a file changes nothing.
  _askForName({ innerText, innerHTML, value }, apply) {
    return this.getPlugin().UI.openInputDialog({ innerText, innerHTML, button: "Save", value })
      .then((answer) => {
        const name = normalizeProgramName(answer);
        if (name === null) return false;
        return apply(name);
      }, () => false);
  }

  _closeSaveMenu(evt) {
    this._saveMenuClosed = true;
    this._saveChosenAt = evt && "clientX" in evt ? [evt.clientX, evt.clientY] : null;
  }

  // On a pointer event over the save button: leaving it, or moving away from where the choice
  // was made, opens the menu again.
  _reopenSaveMenu(evt) {
    if (!this._saveMenuClosed || this.getPlugin()?.UI?.layout?.dialog?.state) return;
    const at = this._saveChosenAt;
    if (evt.type === "pointerleave" || !at || at[0] !== evt.clientX || at[1] !== evt.clientY) {
      this._saveMenuClosed = false;
    }
  }

  _programsElement() {
    return this.querySelector(":scope > .programs");
  }

  _selectFolder(evt, depth, name) {
    evt.stopPropagation();
    this.programPath = [...this.programPath.slice(0, depth), name];
  }

  render() {
    const plugin = this.getPlugin();
    const current = plugin?.getCurrentProgram?.() ?? {};
    const tree = plugin?.getProgramsTree?.();
    const disabled = (enabled) => (enabled ? "" : "disabled");
    return html`
      <button class="square icon previous ${disabled(plugin?.hasPreviousProgram?.())}"
        @click=${() => plugin?.loadPreviousProgram()}></button>
      <button class="square icon next ${disabled(plugin?.hasNextProgram?.())}"
        @click=${() => plugin?.loadNextProgram()}></button>
      <div class="programs" @click=${(evt) => this.toggleProgramList(evt)}
        @dblclick=${() => this.hideProgramList()}>
        <div class="current ellipsis">${lastPart(current.name)}</div>
        <div class="list row" style="--levels: ${this._levelCount(tree)}" @click=${stop}>${tree ? this._renderLevel(tree, 0, current) : ""}</div>
      </div>
      <button class="square icon save ${disabled(plugin)} ${this._saveMenuClosed ? "closed" : ""}"
        @click=${(evt) => this.saveCurrentPluginProgram(evt)} @pointerleave=${(evt) => this._reopenSaveMenu(evt)}
        @pointerenter=${(evt) => this._reopenSaveMenu(evt)} @pointermove=${(evt) => this._reopenSaveMenu(evt)}>
        <div class="menu column" @click=${stop}>
          <div class="item ${current.type > 0 ? "" : "disabled"}" @click=${(evt) => this.saveCurrentPluginProgram(evt)}>SAVE</div>
          <div class="item" @click=${(evt) => this.exportCurrentPluginProgram(evt)}>SAVE AS ...</div>
        </div>
      </button>
      <button class="square icon reload is_modified ${disabled(plugin)}" title="Reload"
        @click=${() => plugin?.reloadCurrentProgram()}></button>
      <div class="spacer" @click=${() => this.hideProgramList()}></div>
      ${this.updateData ? html`<button id="orvale_notification_update"
        @click=${() => plugin?.openProductPage()}>DOWNLOAD v${this.updateData.version}</button>` : ""}
      <button class="square icon logo orvale_open_about"></button>
    `;
  }

  // How many levels the list shows: the top one and one for each open folder. The style sheet
  // shares the page's width out among them.
  _levelCount(tree) {
    let count = 1;
    for (const name of this.programPath) {
      const node = tree?.[name];
      if (!node || isProgramLeaf(node)) break;
      tree = node;
      count += 1;
    }
    return count;
  }

  // A list wider than the page scrolls sideways: the deepest level, the one just opened, shows.
  updated(changed) {
    super.updated?.(changed);
    const list = this.querySelector(":scope > .programs > .list");
    if (list && list.scrollWidth > list.clientWidth) list.scrollLeft = list.scrollWidth;
  }

  // One level of the list: its folders, then its programs; the open folder's level follows to
  // the right.
  _renderLevel(tree, depth, current) {
    const entries = Object.entries(tree);
    const folders = entries.filter(([, node]) => !isProgramLeaf(node));
    const programs = entries.filter(([, node]) => isProgramLeaf(node));
    const currentParts = splitProgramName(current.name);
    const onCurrentBranch = this.programPath.slice(0, depth).every((part, i) => currentParts[i] === part);
    const open = folders.find(([name]) => name === this.programPath[depth]);
    return html`
      <div class="level column">
        ${folders.length ? html`<ul class="folders">${folders.map(([name]) => html`
          <li class="folder ${name === this.programPath[depth] ? "selected" : ""} ${onCurrentBranch && currentParts.length > depth + 1 && currentParts[depth] === name ? "active" : ""}"
            @click=${(evt) => this._selectFolder(evt, depth, name)}>
            <div class="name ellipsis">${name}</div>
          </li>`)}</ul>` : ""}
        ${programs.length ? html`<ul class="programs">${programs.map(([name, { type, index }]) =>
          this._renderProgramRow({ type, index, name }, current))}</ul>` : ""}
      </div>
      ${open ? this._renderLevel(open[1], depth + 1, current) : ""}
    `;
  }

  _renderProgramRow(program, current) {
    const { type, index } = program;
    const user = type > 0;
    const active = type === current.type && index === current.index;
    return html`
      <li class="program ${active ? "active" : ""} ${user ? "user" : ""}"
        @click=${() => this.getPlugin()?.loadProgram({ type, index, force: true })}>
        <div class="star icon"></div>
        <div class="name ellipsis">${program.name}</div>
        <div class="tools row" data-type=${type} data-index=${index}>
          ${user ? html`<button class="square reveal" title="Reveal file"
            @click=${(evt) => this.revealProgram(evt, program)}></button>` : ""}
          <button class="square duplicate" title="Duplicate"
            @click=${(evt) => this.duplicateProgram(evt, program)}></button>
          ${user ? html`<button class="square delete" title="Delete"
            @click=${(evt) => this.deleteProgram(evt, program)}></button>` : ""}
        </div>
      </li>`;
  }
}

customElements.define("orvale-header", OrvaleHeader);
