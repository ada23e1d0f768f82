// The layout frame the product's layout fills with its controls: header, the controls'
// container, the dialog and the window resizer. It starts the plug-in object after rendering.
import { html } from "/lib/js/lit.min.js";
import { OrvaleLayoutElement } from "/lib/js/Orvale/components/OrvaleElement.js";
import "/lib/js/Orvale/components/OrvaleDialog.js";
import "/lib/js/Orvale/components/OrvaleHeader.js";
import { isValidProgramFileName } from "/lib/js/Orvale/ItemCollection.js";

const MAX_PROGRAM_FILE_SIZE = 1 << 20;

export class OrvaleLayout extends OrvaleLayoutElement {
  static properties = {
    plugin: { attribute: false },
  };

  constructor() {
    super();
    this.header = null;
    this.dialog = null;
    this._dropHandlingInstalled = false;
  }

  setPlugin(obj) {
    this.plugin = obj;
    if (obj?.usesPrograms?.()) {
      this._installDropHandling();
    }
  }

  getPlugin() {
    return this.plugin ?? null;
  }

  render(content) {
    return html`<orvale-header class="row"></orvale-header>
      <div id="orvale_container" class="column hidden" @click=${() => this.header?.hideProgramList?.()}>
        ${content}
      </div>
      <orvale-dialog></orvale-dialog>
      <div class="orvale_resizer nw-se orvale_pointer_capture"></div>`;
  }

  updated(changed) {
    super.updated?.(changed);
    this.plugin?.init();
    if (!this.header) {
      this.header = this._adopt("orvale-header");
    }
    if (!this.dialog) {
      this.dialog = this._adopt("orvale-dialog");
    }
  }

  _adopt(tag) {
    const element = document.querySelector(tag);
    element?.setParent?.(this);
    return element ?? null;
  }

  /** Program files dropped onto the window are imported into the user's library. */
  _installDropHandling() {
    if (this._dropHandlingInstalled) {
      return;
    }
    this._dropHandlingInstalled = true;
    const over = (evt) => {
      evt.preventDefault();
      this.classList.add("dragover");
    };
    const leave = () => this.classList.remove("dragover");
    this.addEventListener("dragenter", over);
    this.addEventListener("dragover", over);
    this.addEventListener("dragleave", leave);
    this.addEventListener("dragend", leave);
    this.addEventListener("drop", (evt) => {
      evt.preventDefault();
      leave();
      this._importDroppedFiles(Array.from(evt.dataTransfer?.files ?? []));
    });
  }

  _importDroppedFiles(files) {
    // Dropped files are outside input: only program files the programs folder can take under
    // their own name, and only of a size a program file can have, are read.
    const programs = files.filter((file) => isValidProgramFileName(file.name) && file.size <= MAX_PROGRAM_FILE_SIZE);
    if (programs.length === 0) {
      return;
    }
    const batch = [];
    let remaining = programs.length;
    const finished = () => {
      remaining -= 1;
      if (remaining === 0 && batch.length > 0) {
        this.plugin?.importPrograms?.(batch);
      }
    };
    for (const file of programs) {
      const reader = new FileReader();
      reader.onload = () => {
        batch.push({ name: file.name, json: String(reader.result) });
        finished();
      };
      reader.onerror = finished;
      reader.readAsText(file);
    }
  }
}
