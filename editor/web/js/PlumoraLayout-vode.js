// The product's layout: the logo, the Sphere and Decay controls, the screen with the geometry
// controls, and the Volume and Amount controls, inside the framework's header, dialog and resizer.
import { html, svg } from "/lib/js/lit.min.js";
import { OrvaleLayout } from "/lib/js/Orvale/components/OrvaleLayout.js";

const gridStops = svg`
  <stop offset="0%" class="grid-gradient-outer" stop-color="rgb(235, 118, 11)" stop-opacity="0.15"></stop>
  <stop offset="10%" class="grid-gradient-inner" stop-color="rgb(235, 118, 11)" stop-opacity="0.15"></stop>
  <stop offset="25%" stop-color="rgb(235, 118, 11)" stop-opacity="0.12"></stop>
  <stop offset="75%" stop-color="rgb(235, 118, 11)" stop-opacity="0.12"></stop>
  <stop offset="90%" class="grid-gradient-inner" stop-color="rgb(235, 118, 11)" stop-opacity="0.15"></stop>
  <stop offset="100%" class="grid-gradient-outer" stop-color="rgb(235, 118, 11)" stop-opacity="0.15"></stop>`;

// The arcs' paths and colours are set by the plug-in object as the source geometry changes.
const screenBackground = html`
  <svg id="screen-background" viewBox="0 0 100 100" preserveAspectRatio="none">
    <defs>
      <linearGradient id="grid-gradient-vertical" gradientUnits="userSpaceOnUse" x1="0" y1="0%" x2="0" y2="100%">${gridStops}</linearGradient>
      <linearGradient id="grid-gradient-horizontal" gradientUnits="userSpaceOnUse" x1="0%" y1="0" x2="100%" y2="0">${gridStops}</linearGradient>
      <linearGradient id="arcs-gradient" x1="0" y1="0" x2="0" y2="1">
        <stop id="arcs-gradient-inner" offset="0%"></stop>
        <stop id="arcs-gradient-outer" offset="100%"></stop>
      </linearGradient>
    </defs>
    <g id="grid">
      ${[25, 50, 75].map((x) => svg`<line class="vertical" x1=${x} y1="-0.25" x2=${x} y2="100"></line>`)}
      ${[25, 50, 75].map((y) => svg`<line class="horizontal" x1="0" y1=${y} x2="100" y2=${y}></line>`)}
    </g>
    <line class="center-line" x1="21.5" y1="0" x2="50" y2="50"></line>
    <line class="center-line" x1="78.5" y1="0" x2="50" y2="50"></line>
    <g id="arcs">
      <path class="left"></path>
      <path class="right"></path>
    </g>
  </svg>`;

// The geometry values show over the display, whose glow is as orange as they are: they sit on a
// dark backing of their own.
const geometryStyle =
  "--stroke-color: rgba(235, 118, 11, 1); --distance-label: 110%; --value-backing: rgb(16, 16, 17);"
  + " --value-backing-radius: 3px;";

export class PlumoraLayout extends OrvaleLayout {
  static properties = {
    plugin: { attribute: false },
  };

  render() {
    const plugin = this.plugin;
    if (!plugin) return html``;
    const param = (id) => plugin.getParameter(id);
    return super.render(html`
      <div class="logo-column column">
        <div class="logo-plugin column">
          <div class="plugin-collection">Plumora</div>
          <div class="plugin-name">REVERB</div>
          <div class="plugin-version">VODE</div>
        </div>
        <div class="logo-tarnwick"><img src="/lib/img/tarnwick.svg" alt="" draggable="false"></div>
      </div>
      <div class="params-column row">
        <div class="preset-column column params">
          ${param("sphere").render({ symbols: ["II", "III"], class: "radio-button quenlo" })}
          ${param("decay").render({ class: "quenlo" })}
        </div>
        <div class="visualization-column row">
          <div class="screen-contour">
            <div class="screen">
              <div class="display">
                ${screenBackground}
                <canvas id="viz"></canvas>
              </div>
              <div class="geometry-controls column">
                ${["azimuth", "elevation", "width"].map((id) =>
                  // The column stacks each label right under the dial above it: the values show
                  // beside their dials, over the display, where they cover no label.
                  param(id).render({ class: "quenlo label-left", style: geometryStyle }))}
              </div>
            </div>
          </div>
        </div>
        <div class="mix-column column params">
          ${param("volume").render({ class: "quenlo" })}
          ${param("amount").render({ class: "quenlo" })}
        </div>
      </div>
    `);
  }
}

customElements.define("orvale-layout", PlumoraLayout);
