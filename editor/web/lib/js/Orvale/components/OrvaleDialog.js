// The page's one modal dialog: about, confirmation and text input panels, each answered through
// a promise that resolves only through the confirming button.
import { html, unsafeHTML } from "/lib/js/lit.min.js";
import { OrvaleLayoutElement } from "/lib/js/Orvale/components/OrvaleElement.js";
import { juceDataText } from "/lib/js/Orvale/utils.js";

export class OrvaleDialog extends OrvaleLayoutElement {
  static properties = {
    state: { attribute: false },
  };

  constructor() {
    super();
    this.state = null;
    this._pending = null;
    this._fillInput = false;
  }

  /** Opens a panel ('about', 'confirm' or 'input'); a dialog still open is refused first. */
  open(state, data = {}) {
    this._settle(null);
    this.state = { id: state, data: data ?? {} };
    this._fillInput = state === "input";
    return new Promise((resolve, reject) => {
      this._pending = { resolve, reject };
    });
  }

  /** Closes the panel: resolved with `obj` when it is truthy, refused otherwise. */
  close(obj) {
    this.state = null;
    this._settle(obj);
  }

  _settle(obj) {
    const pending = this._pending;
    this._pending = null;
    if (!pending) {
      return;
    }
    if (obj) {
      pending.resolve(obj);
    } else {
      pending.reject(new Error("Dialog cancelled"));
    }
  }

  _input() {
    return this.querySelector("#dialog_input");
  }

  _confirmInput(evt) {
    evt?.preventDefault();
    this.close(this._input()?.value ?? "");
  }

  _inputContextMenu(evt) {
    evt.preventDefault();
    evt.stopPropagation();
    this.getPlugin()?.UI.showContextMenu("contextmenu_input", evt);
  }

  updated() {
    if (this._fillInput && this.state?.id === "input") {
      this._fillInput = false;
      const input = this._input();
      if (input) {
        const value = this.state.data.value;
        input.value = value === undefined || value === null ? "" : String(value);
        input.focus();
        input.select?.();
      }
    }
  }

  _renderText(data) {
    return html`<div class="text">
      ${data.innerText ?? ""}${data.innerHTML === undefined ? "" : unsafeHTML(String(data.innerHTML))}
    </div>`;
  }

  _renderPanel() {
    const { id, data } = this.state;
    switch (id) {
      case "about":
        return html`<div class="panel about column">
          <div class="field_productName">${juceDataText("productName")}</div>
          <div class="field_version">
            v.${juceDataText("productVersion")} (build ${juceDataText("productBuildNumber")})
          </div>
          <div class="field_vendorName">${juceDataText("vendorName")}</div>
        </div>`;
      case "confirm":
        return html`<div class="panel confirm column">
          ${this._renderText(data)}
          <div class="buttons row">
            <button class="cancel" @click=${() => this.close()}>Cancel</button>
            <button class="confirm" @click=${() => this.close(true)}>${data.button ?? ""}</button>
          </div>
        </div>`;
      case "input":
        return html`<div class="panel input column">
          ${this._renderText(data)}
          <form @submit=${(evt) => this._confirmInput(evt)}>
            <input
              type="text"
              id="dialog_input"
              required
              @contextmenu=${(evt) => this._inputContextMenu(evt)}
            />
          </form>
          <div class="buttons row">
            <button class="cancel" @click=${() => this.close()}>Cancel</button>
            <button class="confirm" @click=${(evt) => this._confirmInput(evt)}>${data.button ?? ""}</button>
          </div>
        </div>`;
      default:
        return "";
    }
  }

  render() {
    const open = this.state !== null;
    return html`<div
      class="container column ${open ? "visible" : "hidden"}"
      @mousedown=${(evt) => {
        if (evt.target === evt.currentTarget) {
          this.close();
        }
      }}
    >
      <div class="content">
        <div class="closer" @mousedown=${() => this.close()}>&#x2715;</div>
        ${open ? this._renderPanel() : ""}
      </div>
    </div>`;
  }
}

customElements.define("orvale-dialog", OrvaleDialog);
