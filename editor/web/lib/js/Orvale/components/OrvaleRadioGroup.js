// A row of keys of which one is checked: the value is one of the value texts, and a value that
// is not among them checks none.
import { css, html } from "/lib/js/lit.min.js";
import { OrvaleSkinnedElement } from "/lib/js/Orvale/components/OrvaleElement.js";
import { OrvaleRadioStyleBrastow } from "/lib/js/Orvale/components/style/OrvaleRadioStyleBrastow.js";
import { OrvaleRadioStyleDefault } from "/lib/js/Orvale/components/style/OrvaleRadioStyleDefault.js";
import { OrvaleRadioStyleQuenlo } from "/lib/js/Orvale/components/style/OrvaleRadioStyleQuenlo.js";

export class OrvaleRadioGroup extends OrvaleSkinnedElement {
  static properties = {
    name: { type: String, reflect: true },
    values: { type: Array, attribute: false },
    symbols: { type: Array, attribute: false },
    value: { type: String, reflect: true },
  };

  static styles = [
    OrvaleSkinnedElement.styles,
    css`
      :host {
        display: block;
      }
      .row {
        height: 16vh;
        gap: 0.8vh;
        width: calc(var(--numButtons) * 16vh + (var(--numButtons) - 1) * 0.8vh);
      }
      input {
        position: absolute;
        opacity: 0;
        width: 0;
        height: 0;
        pointer-events: none;
      }
      label {
        position: relative;
        flex: 1 1 0;
        height: 100%;
        display: flex;
        align-items: center;
        justify-content: center;
        cursor: pointer;
        touch-action: none;
      }
      .symbol {
        font-size: 6vh;
        z-index: 2;
        pointer-events: none;
      }
      label .skin {
        width: 93px;
        height: 93px;
        transform: translate(-50%, -50%) scale(calc(var(--height, 93) / 93)) translate(50%, 50%);
      }
    `,
    OrvaleRadioStyleDefault,
    OrvaleRadioStyleQuenlo,
    OrvaleRadioStyleBrastow,
  ];

  constructor() {
    super();
    this.name = "";
    this.values = [];
    this.symbols = [];
    this.value = "";
  }

  /** Where the value stands among the values, -1 when it is not one of them. */
  get position() {
    const values = Array.isArray(this.values) ? this.values.map(String) : [];
    return this.value === undefined || this.value === null ? -1 : values.indexOf(String(this.value));
  }

  _choose(evt) {
    this.value = evt.target.value;
    this._changeEvent();
  }

  _press(evt) {
    const label = evt.currentTarget;
    label.setPointerCapture?.(evt.pointerId);
    label.classList.add("pressed");
  }

  _release(evt) {
    const label = evt.currentTarget;
    if (label.hasPointerCapture?.(evt.pointerId)) {
      label.releasePointerCapture(evt.pointerId);
    }
    label.classList.remove("pressed");
  }

  // The checked key is set on every render: a key the user checked stays checked in the DOM
  // even when the value it chose was not taken.
  updated(changed) {
    super.updated?.(changed);
    const position = this.position;
    this.renderRoot.querySelectorAll("input").forEach((input, i) => {
      input.checked = i === position;
    });
  }

  render() {
    const values = Array.isArray(this.values) ? this.values : [];
    return html`<div part="param-${this.id}" class="row" style="--numButtons: ${values.length}">
      ${values.map((value, i) => {
        const id = `${this.name}-${i}`;
        return html`<input
            type="radio"
            name=${this.name}
            id=${id}
            .value=${String(value)}
            @change=${(evt) => this._choose(evt)}
          /><label
            for=${id}
            part="param-${this.id}-${i}"
            @pointerdown=${(evt) => this._press(evt)}
            @pointerup=${(evt) => this._release(evt)}
            @pointercancel=${(evt) => this._release(evt)}
            ><div class="symbol">${this.symbols?.[i] ?? ""}</div>
            ${this.renderSkin("radio-skin")}</label
          >`;
      })}
    </div>`;
  }
}

customElements.define("orvale-radio-group", OrvaleRadioGroup);
