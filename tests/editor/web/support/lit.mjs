// What the page's bundled lit.min.js provides, taken from the npm packages.
export * from "lit";
export { unsafeHTML } from "lit/directives/unsafe-html.js";
