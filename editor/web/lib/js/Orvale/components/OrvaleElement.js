// Base classes of the page's custom elements.
import { LitElement, css, html } from "/lib/js/lit.min.js";

/**
 * Elements that frame the page (layout, header, dialog). They render into themselves rather
 * than a shadow root, so the page's style sheets reach their content.
 */
export class OrvaleLayoutElement extends LitElement {
  constructor() {
    super();
    this.parent = null;
    this.plugin = null;
  }

  createRenderRoot() {
    return this;
  }

  setParent(obj) {
    this.parent = obj;
  }

  getPlugin() {
    return this.parent ? this.parent.getPlugin() : null;
  }

  preventDefault(evt) {
    evt.preventDefault();
    evt.stopPropagation();
    return false;
  }
}

/** Controls: shadow-rooted elements that report their value through "input" and "change". */
export class OrvaleElement extends LitElement {
  render(opts = {}) {
    return html`<div
      part="param-${this.id}"
      class="param ${opts.className ?? ""}"
      @click=${(evt) => this.onClick?.(evt)}
      @dblclick=${(evt) => this.onDblClick?.(evt)}
      @contextmenu=${(evt) => this.onContextMenu?.(evt)}
    >
      ${opts.innerHTML}
    </div>`;
  }

  /** Keeps a drag on the pressed part until the release, wherever the pointer goes. */
  capturePointer(evt) {
    evt.preventDefault();
    const target = evt.currentTarget;
    target.setPointerCapture?.(evt.pointerId);
    this._captureTarget = target;
    if (this._pointerMove) {
      this._boundPointerMove ??= (e) => this._pointerMove(e);
      target.addEventListener("pointermove", this._boundPointerMove);
    }
    if (this._pointerUp) {
      this._boundPointerUp ??= (e) => this._pointerUp(e);
      target.addEventListener("pointerup", this._boundPointerUp);
      target.addEventListener("pointercancel", this._boundPointerUp);
    }
  }

  _pointerUp(evt) {
    const target = this._captureTarget ?? evt.currentTarget;
    this._captureTarget = null;
    if (target) {
      if (target.hasPointerCapture?.(evt.pointerId)) {
        target.releasePointerCapture(evt.pointerId);
      }
      if (this._boundPointerMove) {
        target.removeEventListener("pointermove", this._boundPointerMove);
      }
      if (this._boundPointerUp) {
        target.removeEventListener("pointerup", this._boundPointerUp);
        target.removeEventListener("pointercancel", this._boundPointerUp);
      }
    }
    this._changeEvent();
  }

  _changeEvent() {
    this.dispatchEvent(
      new CustomEvent("change", { detail: { value: this.value }, bubbles: true, composed: true }),
    );
  }

  _inputEvent() {
    this.dispatchEvent(
      new CustomEvent("input", { detail: { value: this.value }, bubbles: true, composed: true }),
    );
  }
}

/** Controls drawn with an exchangeable skin, scaled with the size the page's resize pass sets. */
export class OrvaleSkinnedElement extends OrvaleElement {
  static styles = css`
    :host {
      display: flex;
      box-sizing: border-box;
    }
    .row {
      display: flex;
      flex-direction: row;
    }
    .column {
      display: flex;
      flex-direction: column;
    }
    .param {
      position: relative;
      width: 100%;
      height: 100%;
    }
    .skin {
      position: absolute;
      z-index: 1;
      left: 0;
      top: 0;
      width: 100px;
      height: 100px;
      pointer-events: none;
      transform: translate(-50%, -50%) scale(calc(var(--width, 100) / 100)) translate(50%, 50%);
    }
    .shadow {
      position: absolute;
      inset: 0;
      border-radius: 50%;
    }
    :host(.opaque),
    .opaque {
      opacity: 1 !important;
    }
    .digital .skin {
      display: none;
    }
    svg .capped {
      stroke-linecap: round;
    }
    .value {
      pointer-events: none;
    }
  `;

  render(opts = {}) {
    return super.render({
      ...opts,
      innerHTML: html`${opts.innerHTML}${this.renderSkin(opts.skinClass, opts.skin)}`,
    });
  }

  renderSkin(className = "", markup = "") {
    return html`<div class="skin ${className}">${markup}<div class="shadow"></div></div>`;
  }
}
