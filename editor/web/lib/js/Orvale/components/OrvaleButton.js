// A toggle between 0 and 1. While on, the body carries the class "<id>_on" so that the page's
// style sheets can follow it outside the control.
import { css, html } from "/lib/js/lit.min.js";
import { OrvaleSkinnedElement } from "/lib/js/Orvale/components/OrvaleElement.js";

export class OrvaleButton extends OrvaleSkinnedElement {
  static properties = {
    name: { type: String, reflect: true },
    values: { type: Array, attribute: false },
    symbols: { type: Array, attribute: false },
    value: { reflect: true },
  };

  static styles = [
    OrvaleSkinnedElement.styles,
    css`
      :host {
        width: 60px;
        height: 60px;
        cursor: pointer;
      }
      .button {
        display: flex;
        align-items: center;
        justify-content: center;
      }
      .symbol {
        z-index: 2;
        opacity: 0.5;
      }
      .active .symbol {
        opacity: 1;
      }
      .active .skin {
        filter: brightness(1.3);
      }
    `,
  ];

  constructor() {
    super();
    this.name = "";
    this.values = [];
    this.symbols = [];
    this._value = 0;
  }

  get value() {
    return this._value;
  }

  set value(v) {
    const number = parseInt(v, 10);
    this._value = Number.isNaN(number) ? 0 : number;
  }

  onClick(evt) {
    evt.preventDefault();
    this.value = this.value ? 0 : 1;
    this._changeEvent();
  }

  updated(changed) {
    super.updated?.(changed);
    if (this.id) {
      document.body.classList.toggle(this.id + "_on", this.value !== 0);
    }
  }

  disconnectedCallback() {
    super.disconnectedCallback();
    if (this.id) {
      document.body.classList.remove(this.id + "_on");
    }
  }

  render() {
    const symbol = this.symbols?.[this.value ? 1 : 0] ?? this.symbols?.[0] ?? "";
    return super.render({
      className: "button" + (this.value ? " active" : ""),
      innerHTML: html`<div class="symbol">${symbol}</div>`,
      skinClass: "button-skin",
    });
  }
}

customElements.define("orvale-button", OrvaleButton);
