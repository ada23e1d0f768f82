// Keys drawn with a plain and a lit key image.
import { css } from "/lib/js/lit.min.js";

export const OrvaleRadioStyleBrastow = css`
  :host(.brastow) label .radio-skin {
    background: url("/lib/img/key-brastow.svg") center / contain no-repeat;
  }
  :host(.brastow) input:checked + label .radio-skin {
    background-image: url("/lib/img/key-brastow-lit.svg");
  }
  :host(.brastow) .symbol {
    color: rgb(40, 40, 40);
  }
`;
