// Parameter models: the page's copy of one host parameter, which validates and sends the values
// the controls produce and renders the control that shows it.
import { html, unsafeHTML } from "/lib/js/lit.min.js";
import { juceDataText, sendParameterValue } from "/lib/js/Orvale/utils.js";
// The controls the models render.
import "/lib/js/Orvale/components/OrvaleButton.js";
import "/lib/js/Orvale/components/OrvaleRadioGroup.js";
import "/lib/js/Orvale/components/OrvaleRotary.js";

const finiteOr = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

const containerClass = (className) => `param-container ${className} ${juceDataText("osName")}`;

export class JuceParam {
  /**
   * `options`: {name, label, shouldAdaptUnit}. `name` is the host parameter's display name, by
   * which the getPluginState answer is matched; `label` is text or an object whose innerHTML
   * holds markup, and defaults to the name.
   */
  constructor(options = {}) {
    const { name, label, shouldAdaptUnit = false } = typeof options === "string" ? { name: options } : options;
    this.name = name;
    this.label = label ?? name;
    this.id = undefined;
    this.plugin = undefined;
    this.shouldAdaptUnit = Boolean(shouldAdaptUnit);
    this.index = undefined;
    this.default = 0;
    this.value = 0;
    this.exponent = 1;
    this.min = 0;
    this.max = 1;
    this.unit = "";
    this.shouldSeparateUnitFromValue = false;
  }

  /**
   * Takes the parameter's description from the getPluginState answer. The answer comes from the
   * native side, so anything malformed falls back to the defaults instead of reaching controls.
   */
  init(options = {}) {
    const entry = options !== null && typeof options === "object" ? options : {};
    this.index = Number.isInteger(entry.index) && entry.index >= 0 ? entry.index : undefined;
    let min = finiteOr(entry.min, 0);
    let max = finiteOr(entry.max, 1);
    if (min > max) {
      [min, max] = [max, min];
    }
    this.min = min;
    this.max = max;
    this.default = finiteOr(entry.default, 0);
    this.value = finiteOr(entry.value, 0);
    const exponent = finiteOr(entry.exponent, 1);
    this.exponent = exponent > 0 ? exponent : 1;
    this.unit = typeof entry.unit === "string" ? entry.unit : "";
    this.shouldSeparateUnitFromValue = /^[A-Za-z]/.test(this.unit);
  }

  isValid(value) {
    return typeof value === "number" && this.min <= value && value <= this.max;
  }

  /**
   * A value chosen on the page: stored, sent to the host parameter and reported to the plug-in
   * object at once, so the page reacts even while the host processes no audio.
   */
  update(value) {
    if (value === undefined) {
      return;
    }
    if (!this.isValid(value)) {
      console.log("Invalid value for Juce Parameter " + this.name, value);
      return;
    }
    if (value === this.value) {
      return;
    }
    this.value = value;
    // A model the native side never described has no index; sending it would set whatever
    // parameter the native side reads a missing index as.
    if (this.index !== undefined) {
      sendParameterValue({ id: this.index, value });
    }
    this.plugin?.onParameterChange(this);
  }

  render(opts = {}) {
    return html`<div id="${this.id}-param" class="orvale-param ${opts.className ?? ""} column">
      ${this.renderLabel(this.label)}
      <div class="wrapper">${opts.innerHTML}</div>
    </div>`;
  }

  renderLabel(label) {
    if (label !== null && typeof label === "object" && "innerHTML" in label) {
      return html`<div class="label">${unsafeHTML(String(label.innerHTML ?? ""))}</div>`;
    }
    return html`<div class="label">${label ?? ""}<div class="line"></div></div>`;
  }
}

export class JuceDiscreteParam extends JuceParam {
  isValid(value) {
    return Number.isInteger(value) && super.isValid(value);
  }
}

export class JuceContinuousParam extends JuceParam {}

/** Discrete models shown as keys, one per whole value from min to max. */
class JuceKeysParam extends JuceDiscreteParam {
  constructor(options) {
    super(options);
    this.values = [];
  }

  init(options) {
    super.init(options);
    this.values = [];
    // A huge range from a malformed answer must not hang the page.
    for (let v = Math.ceil(this.min); v <= this.max && this.values.length < 1000; v++) {
      this.values.push(String(v));
    }
  }

  _onKeyChange(evt) {
    this.update(parseInt(evt.detail?.value, 10));
  }
}

export class JuceRadioParam extends JuceKeysParam {
  render({ symbols = [], htmlChild, class: className = "", style = "" } = {}) {
    return super.render({
      className: "radio-param",
      innerHTML: html`<orvale-radio-group
        id=${this.id}
        name=${this.id}
        class=${containerClass(className)}
        style=${style}
        .values=${this.values}
        .symbols=${symbols}
        value=${this.value}
        @change=${(evt) => this._onKeyChange(evt)}
        >${htmlChild}</orvale-radio-group
      >`,
    });
  }
}

export class JuceButtonParam extends JuceKeysParam {
  render({ symbols = [], htmlChild, class: className = "", style = "" } = {}) {
    return super.render({
      className: "button-param",
      innerHTML: html`<orvale-button
        id=${this.id}
        class=${containerClass(className)}
        style=${style}
        .values=${this.values}
        .symbols=${symbols}
        value=${this.value}
        @change=${(evt) => this._onKeyChange(evt)}
        >${htmlChild}</orvale-button
      >`,
    });
  }
}

export class JuceRotaryParam extends JuceContinuousParam {
  /**
   * Further options: width (span of the dial in turns), precision (decimals shown), buttons,
   * snapMode, digital (an arc display instead of a knob) and center (where the value arc
   * starts, in turns from the bottom; by default the dial's minimum).
   */
  constructor(options = {}) {
    super(options);
    const opts = typeof options === "string" ? {} : options;
    this.width = opts.width ?? 0.8;
    this.precision = opts.precision ?? 0;
    this.buttons = opts.buttons ?? [];
    this.snapMode = opts.snapMode ?? "";
    this.digital = Boolean(opts.digital);
    this.center = opts.center ?? (1 - this.width) / 2;
  }

  render({ htmlChild, class: className = "", style = "" } = {}) {
    const onValue = (evt) => this.update(evt.detail?.value);
    // The control needs its range and exponent before it can place a value.
    return super.render({
      className: "rotary-param",
      innerHTML: html`<orvale-rotary
        id=${this.id}
        class=${containerClass(className)}
        isDigital=${this.digital ? 1 : 0}
        centerValue=${this.center}
        style=${style}
        min=${this.min}
        max=${this.max}
        width=${this.width}
        exponent=${this.exponent}
        value=${this.value}
        default=${this.default}
        precision=${this.precision}
        unit=${this.unit}
        shouldAdaptUnit=${this.shouldAdaptUnit ? 1 : 0}
        shouldSeparateUnitFromValue=${this.shouldSeparateUnitFromValue ? 1 : 0}
        snap-mode=${this.snapMode}
        .buttons=${this.buttons}
        @input=${onValue}
        @change=${onValue}
        >${htmlChild}</orvale-rotary
      >`,
    });
  }
}
