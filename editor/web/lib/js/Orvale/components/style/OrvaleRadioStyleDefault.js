// Plain keys with a white border; the checked key turns gold.
import { css } from "/lib/js/lit.min.js";

export const OrvaleRadioStyleDefault = css`
  :host(.default) label .radio-skin {
    box-sizing: border-box;
    border: 2px solid white;
    border-radius: 6px;
  }
  :host(.default) .symbol {
    color: white;
  }
  :host(.default) input:checked + label .radio-skin {
    border-color: gold;
    background: rgba(255, 215, 0, 0.25);
  }
  :host(.default) input:checked + label .symbol {
    color: gold;
  }
`;
