// Plain rotary look: a stroked circle and mark, value in a dark box.
import { css } from "/lib/js/lit.min.js";

export const OrvaleRotaryStyleDefault = css`
  :host(.default) circle,
  :host(.default) line {
    fill: none;
    stroke: var(--stroke-color, white);
    stroke-width: 5px;
  }
  :host(.default) .arc {
    stroke: var(--stroke-color, white);
  }
  :host(.default) .track {
    opacity: 0.3;
  }
  :host(.default) .value,
  :host(.default) .value-field {
    padding: 2px 6px;
    border-radius: 3px;
    background: rgba(0, 0, 0, 0.6);
    font: 16px Arial, Helvetica, sans-serif;
    color: rgb(210, 210, 210);
  }
`;
