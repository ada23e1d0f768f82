// The rotary control: a knob (or an arc display) dragged vertically, reset by a double click and
// typed into after a right click. It stores positions in turns; values are read through them.
import { css, html, unsafeHTML } from "/lib/js/lit.min.js";
import { OrvaleSkinnedElement } from "/lib/js/Orvale/components/OrvaleElement.js";
import { OrvaleRotaryStyleCompass } from "/lib/js/Orvale/components/style/OrvaleRotaryStyleCompass.js";
import { OrvaleRotaryStyleDefault } from "/lib/js/Orvale/components/style/OrvaleRotaryStyleDefault.js";
import { OrvaleRotaryStyleEQ } from "/lib/js/Orvale/components/style/OrvaleRotaryStyleEQ.js";
import { OrvaleRotaryStyleQuenlo } from "/lib/js/Orvale/components/style/OrvaleRotaryStyleQuenlo.js";

const DRAG_TURNS_PER_PIXEL = 1 / 360;
const FINE_DRAG_TURNS_PER_PIXEL = 1 / 1800;
const TYPED_KEYS = /^[0-9+\-.,]$/;
const UNIT_PREFIXES = new Map([
  [-1, "m"],
  [1, "k"],
  [2, "M"],
]);

/** Five decimals of a turn: enough for every value of a range up to 20 kHz. */
export function roundPosition(p) {
  return Math.round((p + Number.EPSILON) * 1e5) / 1e5;
}

/**
 * SVG path of an arc of radius 44 around the centre of a 100 x 100 box, between two positions in
 * turns measured from the bottom, clockwise on screen.
 */
export function arcPath(start, stop) {
  const coordinate = (v) => Number(v.toFixed(3));
  const point = (t) => [coordinate(50 - 44 * Math.sin(2 * Math.PI * t)), coordinate(50 + 44 * Math.cos(2 * Math.PI * t))];
  const [x0, y0] = point(start);
  const [x1, y1] = point(stop);
  const large = Math.abs(stop - start) > 0.5 ? 1 : 0;
  const sweep = stop < start ? 0 : 1;
  return `M ${x0} ${y0} A 44 44 0 ${large} ${sweep} ${x1} ${y1}`;
}

/** A typed value: digits with the first comma read as a point; anything else is no number. */
export function parseTypedValue(text) {
  const normalised = String(text).replace(",", ".").trim();
  const value = normalised === "" ? NaN : Number(normalised);
  return Number.isFinite(value) ? value : undefined;
}

const finite = (value) => typeof value === "number" && Number.isFinite(value);

export class OrvaleRotary extends OrvaleSkinnedElement {
  static properties = {
    value: { type: Number, reflect: true },
    min: { type: Number, reflect: true },
    max: { type: Number, reflect: true },
    width: { type: Number, reflect: true },
    default: { type: Number, reflect: true },
    precision: { type: Number, reflect: true },
    exponent: { type: Number, reflect: true },
    unit: { type: String },
    shouldAdaptUnit: { type: Number, reflect: true },
    shouldSeparateUnitFromValue: { type: Number, reflect: true },
    buttons: { type: Array, attribute: false },
    snapMode: { type: String, attribute: "snap-mode", reflect: true },
    isDigital: { type: Number, reflect: true },
    centerValue: { type: Number, reflect: true },
    _position: { state: true },
    _editing: { state: true },
  };

  static styles = [
    OrvaleSkinnedElement.styles,
    css`
      :host {
        width: 150px;
        height: 150px;
        aspect-ratio: 1;
        align-items: center;
        justify-content: center;
      }
      .rotary {
        display: flex;
        align-items: center;
        justify-content: center;
      }
      /* Back to front: textured background, skin, the turning mark, the value. */
      .background,
      .dial {
        position: absolute;
        inset: 0;
        border-radius: 50%;
      }
      .dial,
      svg.display {
        z-index: 2;
      }
      .dial,
      svg.display {
        cursor: ns-resize;
        touch-action: none;
      }
      .dial svg,
      svg.display {
        position: absolute;
        inset: 0;
        width: 100%;
        height: 100%;
        overflow: visible;
      }
      /* A page may give the value and its field a backing of their own (--value-backing, a
         colour), so they stay readable over a busy background such as a lit display. */
      .value,
      .value-field {
        position: absolute;
        top: var(--distance-label, 110%);
        left: 50%;
        transform: translateX(-50%);
        white-space: nowrap;
        text-align: center;
        z-index: 3;
        padding: 0 2px;
        border-radius: var(--value-backing-radius, 0);
        background: var(--value-backing, transparent);
      }
      .value {
        opacity: 0;
        transition: opacity 0.2s;
      }
      .dial:hover ~ .value,
      svg.display:hover ~ .value {
        opacity: 1;
      }
      :host(.label-right) .value,
      :host(.label-right) .value-field {
        top: 50%;
        left: 110%;
        transform: translateY(-50%);
      }
      :host(.label-left) .value,
      :host(.label-left) .value-field {
        top: 50%;
        left: auto;
        right: 110%;
        transform: translateY(-50%);
      }
      .value-field {
        opacity: 0;
        pointer-events: none;
        border: none;
        outline: none;
        font: inherit;
        color: inherit;
        text-align: center;
      }
      .editable .value {
        visibility: hidden;
      }
      .editable .value-field {
        opacity: 1;
        pointer-events: auto;
      }
      .graduations {
        position: absolute;
        inset: 0;
        pointer-events: none;
      }
      .graduation {
        position: absolute;
        pointer-events: auto;
        cursor: pointer;
        transform: translate(-50%, -50%);
        font-size: 10px;
      }
    `,
    OrvaleRotaryStyleDefault,
    OrvaleRotaryStyleCompass,
    OrvaleRotaryStyleEQ,
    OrvaleRotaryStyleQuenlo,
  ];

  constructor() {
    super();
    this._min = -0.5;
    this._max = 0.5;
    this._width = 0.5;
    this._position = 0;
    this._defaultPosition = 0;
    // A typed value and the position it was placed at. Positions are rounded to five decimals
    // of a turn, so reading the value back through the position would give a neighbour of what
    // was typed (-3 on a dial of -18 to 18 over 0.8 turn reads -3.00015); while the position
    // stays there, the value is the typed one.
    this._typed = undefined;
    this._editing = false;
    this._dragPosition = 0;
    this._lastY = 0;
    this.precision = 0;
    this.exponent = 1;
    this.unit = "";
    this.shouldAdaptUnit = 0;
    this.shouldSeparateUnitFromValue = 0;
    this.buttons = [];
    this.snapMode = "";
    this.isDigital = 0;
    this.centerValue = (1 - this._width) / 2;
  }

  // Range and span. Changing them keeps the value and the default, clamped into the new range.

  get min() {
    return this._min;
  }

  set min(v) {
    this._setRange({ min: v });
  }

  get max() {
    return this._max;
  }

  set max(v) {
    this._setRange({ max: v });
  }

  get width() {
    return this._width;
  }

  set width(v) {
    if (finite(v) && v > 0) {
      this._setRange({ width: v });
    }
  }

  _setRange(change) {
    const [key, v] = Object.entries(change)[0];
    if (!finite(v)) {
      return;
    }
    const value = this.value;
    const defaultValue = this.default;
    this["_" + key] = v;
    this._typed = undefined;
    this._position = this._toPosition(value) ?? this._position;
    this._defaultPosition = this._toPosition(defaultValue) ?? this._defaultPosition;
  }

  get value() {
    if (this._typed !== undefined && this._typed.position === this._position) {
      return this._typed.value;
    }
    return this._toValue(this._position);
  }

  set value(v) {
    const position = this._toPosition(v);
    if (position !== undefined) {
      this._position = position;
    }
  }

  get default() {
    return this._toValue(this._defaultPosition);
  }

  set default(v) {
    const position = this._toPosition(v);
    if (position !== undefined) {
      this._defaultPosition = position;
    }
  }

  get position() {
    return this._position;
  }

  _exponent() {
    return finite(this.exponent) && this.exponent > 0 ? this.exponent : 1;
  }

  _toPosition(value) {
    if (!finite(value)) {
      return undefined;
    }
    const range = this._max - this._min;
    let x = range > 0 ? (value - this._min) / range : 0;
    x = Math.min(1, Math.max(0, x));
    x = Math.pow(x, 1 / this._exponent());
    return roundPosition(this._width * x - this._width / 2);
  }

  _toValue(position) {
    // Rounding can leave a position a hair outside the dial, where a fractional power fails.
    const x = Math.min(1, Math.max(0, (position + this._width / 2) / this._width));
    return (this._max - this._min) * Math.pow(x, this._exponent()) + this._min;
  }

  /** Moves to a position as the user does: the reflected value follows. */
  _moveTo(position) {
    const old = this.value;
    this._position = position;
    this.requestUpdate("value", old);
  }

  // Dragging and resetting.

  _press(evt) {
    if (evt.button !== 0) {
      return;
    }
    evt.preventDefault();
    if (evt.altKey) {
      this._reset();
    }
    this._dragPosition = this._position;
    this._lastY = evt.clientY;
    this.capturePointer(evt);
  }

  _pointerMove(evt) {
    const moved = evt.clientY - this._lastY;
    this._lastY = evt.clientY;
    const step = evt.shiftKey ? FINE_DRAG_TURNS_PER_PIXEL : DRAG_TURNS_PER_PIXEL;
    let q = this._dragPosition - moved * step;
    if (this._width === 1) {
      q = ((((q + 0.5) % 1) + 1) % 1) - 0.5;
    } else {
      q = Math.min(this._width / 2, Math.max(-this._width / 2, q));
    }
    this._dragPosition = q;
    const position = roundPosition(q);
    if (position !== this._position) {
      this._moveTo(position);
      this._inputEvent();
    }
  }

  _pointerUp(evt) {
    if (this.snapMode === "buttons") {
      this._snapToButton();
    }
    super._pointerUp(evt);
  }

  _snapToButton() {
    const marks = this._graduations();
    if (marks.length === 0) {
      return;
    }
    const value = this.value;
    const nearest = marks.reduce((best, v) => (Math.abs(v - value) < Math.abs(best - value) ? v : best));
    this._moveTo(this._toPosition(nearest));
  }

  _reset() {
    this._moveTo(this._defaultPosition);
    this._inputEvent();
    this._changeEvent();
  }

  onDblClick() {
    this._reset();
  }

  // Typing a value.

  onContextMenu(evt) {
    evt.preventDefault();
    evt.stopPropagation();
    this._startEditing();
  }

  _field() {
    return this.renderRoot?.querySelector(".value-field") ?? null;
  }

  _startEditing() {
    const field = this._field();
    if (this._editing || !field) {
      return;
    }
    this._editing = true;
    field.value = String(Math.round(this.value * 10) / 10);
    this._fitField();
    if (this.renderRoot.activeElement !== field) {
      field.focus();
    }
    field.select?.();
  }

  _fitField() {
    const field = this._field();
    if (field) {
      field.size = Math.max(1, field.value.length);
    }
  }

  _key(evt) {
    const { key } = evt;
    if (key === "Tab" || key === "Enter") {
      evt.preventDefault();
      this._endEditing(true);
    } else if (key === "Escape") {
      evt.preventDefault();
      this._endEditing(false);
    } else if (key !== "Backspace" && !TYPED_KEYS.test(key)) {
      evt.preventDefault();
    }
  }

  _endEditing(apply) {
    const field = this._field();
    if (!this._editing || !field) {
      return;
    }
    this._editing = false;
    const typed = parseTypedValue(field.value);
    field.value = "";
    field.blur();
    if (apply && typed !== undefined) {
      const low = Math.min(this._min, this._max);
      const high = Math.max(this._min, this._max);
      const position = this._toPosition(typed);
      this._moveTo(position);
      this._typed = { position, value: Math.min(high, Math.max(low, typed)) };
      this._changeEvent();
    }
  }

  // Drawing.

  _valueText() {
    let value = this.value;
    let digits = this.precision;
    let prefix = "";
    if (this.shouldAdaptUnit && value > 0) {
      const f = Math.floor(Math.log10(value) / 3);
      if (UNIT_PREFIXES.has(f)) {
        value /= 1000 ** f;
        digits = 1;
        prefix = UNIT_PREFIXES.get(f);
      }
    }
    digits = finite(digits) ? Math.min(20, Math.max(0, Math.trunc(digits))) : 0;
    const number = finite(value) ? value.toFixed(digits) : "";
    const unit = prefix + (this.unit ?? "");
    const gap = this.shouldSeparateUnitFromValue && unit ? " " : "";
    return html`${number}${gap}${unsafeHTML(unit)}`;
  }

  _renderValue(focusStartsEditing) {
    return html`<div class="value">${this._valueText()}</div>
      <input
        class="value-field"
        type="text"
        inputmode="decimal"
        @focus=${focusStartsEditing ? () => this._startEditing() : null}
        @keydown=${(evt) => this._key(evt)}
        @keyup=${() => this._fitField()}
        @blur=${() => this._endEditing(false)}
      />`;
  }

  _graduations() {
    return (Array.isArray(this.buttons) ? this.buttons : []).map(Number).filter(finite);
  }

  _renderGraduations() {
    const marks = this._graduations();
    if (marks.length === 0) {
      return "";
    }
    return html`<div class="graduations">
      ${marks.map((mark) => {
        const t = (this._toPosition(mark) ?? 0) + 0.5;
        const left = 50 - 58 * Math.sin(2 * Math.PI * t);
        const top = 50 + 58 * Math.cos(2 * Math.PI * t);
        return html`<div
          class="graduation"
          style="left: ${left}%; top: ${top}%"
          @click=${() => {
            this._moveTo(this._toPosition(mark));
            this._changeEvent();
          }}
        >
          ${mark}
        </div>`;
      })}
    </div>`;
  }

  render() {
    const editable = this._editing ? " editable" : "";
    if (this.isDigital) {
      const w = this._width;
      return super.render({
        className: "rotary digital" + editable,
        innerHTML: html`<svg class="display" viewBox="-1 -1 101 101" @pointerdown=${(evt) => this._press(evt)}>
            <g class="track">
              <path class="arc capped" stroke-width="8" fill="none" d=${arcPath((1 - w) / 2, 0.5)}></path>
              <path class="arc capped" stroke-width="8" fill="none" d=${arcPath(0.5, (1 + w) / 2)}></path>
            </g>
            <path
              class="arc value-arc capped"
              stroke-width="8"
              fill="none"
              d=${arcPath(this.centerValue, this._position + 0.5)}
            ></path>
          </svg>
          ${this._renderValue(false)}${this._renderGraduations()}`,
      });
    }
    const turn = `transform: rotate(${this._position}turn)`;
    return super.render({
      className: "rotary" + editable,
      innerHTML: html`<div class="background" style=${turn}></div>
        <div class="dial" style=${turn} @pointerdown=${(evt) => this._press(evt)}>
          <svg viewBox="0 0 100 100">
            <circle id="circle-display" cx="50" cy="50" r="45"></circle>
            <line class="mark" x1="50" y1="0" x2="50" y2="25"></line>
            <line class="mark capped" x1="50" y1="25" x2="50" y2="50"></line>
          </svg>
        </div>
        ${this._renderValue(true)}${this._renderGraduations()}`,
      skinClass: "rotary-skin",
      skin: html`<div class="ring"></div>
        <div class="disc"></div>
        <div class="cap"></div>`,
    });
  }
}

customElements.define("orvale-rotary", OrvaleRotary);
