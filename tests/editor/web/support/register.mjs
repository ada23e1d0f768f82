// Preloaded into every page test process (node --import): installs the resolution hooks, then a
// jsdom window with the native bridge's globals, before any page module is imported.
import { register } from "node:module";

register("./hooks.mjs", import.meta.url);
await import("./dom.mjs");
