// Dark embossed keys; the checked key's symbol glows in the accent colour.
import { css } from "/lib/js/lit.min.js";

export const OrvaleRadioStyleQuenlo = css`
  :host(.quenlo) label .radio-skin {
    box-sizing: border-box;
    border-radius: 10px;
    background: url("/lib/img/noise.jpg") center / cover, linear-gradient(to bottom, rgb(46, 47, 50), rgb(24, 25, 27));
    background-blend-mode: overlay, normal;
    box-shadow: inset 0 1px 1px rgba(255, 255, 255, 0.12), inset 0 -2px 3px rgba(0, 0, 0, 0.6), 0 3px 6px rgba(0, 0, 0, 0.7);
  }
  :host(.quenlo) label .radio-skin .shadow {
    border-radius: 10px;
  }
  :host(.quenlo) .symbol {
    font-family: "Coolvetica", "Helvetica Neue", Arial, sans-serif;
    color: rgba(255, 255, 255, 0.3);
    letter-spacing: 0.05em;
  }
  :host(.quenlo) input:checked + label .symbol {
    color: rgb(235, 118, 11);
    text-shadow: 0 0 0.3em rgba(235, 118, 11, 0.8);
  }
  :host(.quenlo) input:checked + label .radio-skin,
  :host(.quenlo) label.pressed .radio-skin {
    background: url("/lib/img/noise.jpg") center / cover, linear-gradient(to bottom, rgb(20, 21, 23), rgb(34, 35, 38));
    background-blend-mode: overlay, normal;
    box-shadow: inset 0 2px 5px rgba(0, 0, 0, 0.8), 0 1px 1px rgba(255, 255, 255, 0.06);
  }
`;
