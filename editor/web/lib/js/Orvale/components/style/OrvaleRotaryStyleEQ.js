// A smaller knob of the machined family, for equaliser controls.
import { css } from "/lib/js/lit.min.js";

export const OrvaleRotaryStyleEQ = css`
  :host(.eq) .background {
    background: rgb(30, 31, 33);
  }
  :host(.eq) .dial svg {
    inset: 9%;
    width: 82%;
    height: 82%;
    z-index: 1;
  }
  :host(.eq) circle {
    fill: none;
    stroke: none;
  }
  :host(.eq) line {
    stroke: white;
    stroke-width: 9px;
    opacity: 0.7;
  }
  :host(.eq) .rotary-skin .ring {
    position: absolute;
    inset: 6%;
    border-radius: 50%;
    background: conic-gradient(from 0deg, rgb(64, 66, 70), rgb(26, 27, 29), rgb(64, 66, 70));
  }
  :host(.eq) .value,
  :host(.eq) .value-field {
    font: 14px "Coolvetica", Arial, sans-serif;
    color: rgb(210, 210, 210);
  }
`;
