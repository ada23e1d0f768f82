// Dark machined knob with an orange value arc, the look of the product's controls.
import { css } from "/lib/js/lit.min.js";

export const OrvaleRotaryStyleQuenlo = css`
  :host(.quenlo) .background {
    background: url("/lib/img/noise.jpg") center / cover, rgb(28, 29, 31);
    background-blend-mode: overlay;
    box-shadow: 0 0.4em 0.8em rgba(0, 0, 0, 0.6);
  }
  :host(.quenlo) .dial svg,
  :host(.quenlo) svg.display {
    inset: 4%;
    width: 92%;
    height: 92%;
    z-index: 1;
  }
  :host(.quenlo) circle {
    fill: none;
    stroke: none;
  }
  :host(.quenlo) line {
    stroke: rgba(255, 255, 255, 0.8);
    stroke-width: 4px;
  }
  :host(.quenlo) .arc,
  :host(.quenlo) path {
    stroke: rgba(235, 118, 11, 0.875);
  }
  :host(.quenlo) .track {
    opacity: 0.2;
  }
  :host(.quenlo) .rotary-skin .ring {
    position: absolute;
    inset: 0;
    border-radius: 50%;
    background: conic-gradient(
      from 0deg,
      rgb(70, 72, 76),
      rgb(24, 25, 27) 25%,
      rgb(80, 82, 86) 50%,
      rgb(24, 25, 27) 75%,
      rgb(70, 72, 76)
    );
  }
  :host(.quenlo) .rotary-skin .disc {
    position: absolute;
    inset: 9%;
    border-radius: 50%;
    background: url("/lib/img/noise.jpg") center / cover, rgb(34, 35, 38);
    background-blend-mode: soft-light;
    box-shadow: inset 0 1px 1px rgba(255, 255, 255, 0.15), 0 1px 3px rgba(0, 0, 0, 0.8);
  }
  :host(.quenlo) .rotary-skin .cap {
    position: absolute;
    inset: 30%;
    border-radius: 50%;
    background: radial-gradient(circle at 50% 35%, rgb(52, 54, 58), rgb(22, 23, 25));
  }
  :host(.quenlo) .shadow {
    box-shadow: inset 0 -2px 4px rgba(0, 0, 0, 0.5);
  }
  :host(.quenlo.win) .rotary-skin > * {
    display: none;
  }
  :host(.quenlo.win) .rotary-skin {
    background: url("/lib/img/knob-quenlo.svg") center / contain no-repeat;
  }
  :host(.quenlo) .value,
  :host(.quenlo) .value-field {
    font-family: "Coolvetica", "Helvetica Neue", Arial, sans-serif;
    font-size: 18px;
    letter-spacing: 0.1em;
    color: rgb(235, 118, 11);
  }
`;
