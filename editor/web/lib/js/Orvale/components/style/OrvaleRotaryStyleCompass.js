// A dial showing a compass rose, for direction controls.
import { css } from "/lib/js/lit.min.js";

export const OrvaleRotaryStyleCompass = css`
  :host(.compass) .background {
    background: url("/lib/img/compass.svg") center / contain no-repeat;
  }
  :host(.compass) circle {
    fill: none;
    stroke: rgba(255, 255, 255, 0.4);
    stroke-width: 2px;
  }
  :host(.compass) line {
    stroke: rgb(235, 118, 11);
    stroke-width: 4px;
  }
  :host(.compass) .rotary-skin {
    display: none;
  }
  :host(.compass) .value,
  :host(.compass) .value-field {
    font: 14px Arial, sans-serif;
    color: white;
  }
`;
