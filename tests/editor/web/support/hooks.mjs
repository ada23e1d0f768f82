// Module resolution for the page tests. The page imports its modules by the URL paths the web
// view serves ("/lib/js/Orvale/Plugin.js"); here those paths map onto editor/web, the bundled
// third-party modules onto their npm packages, and the native bridge onto a scripted stand-in.

const webRoot = new URL("../../../../editor/web/", import.meta.url);

const standIns = new Map([
  ["/lib/js/lit.min.js", new URL("./lit.mjs", import.meta.url).href],
  ["/lib/js/stackBlur.js", new URL("./stackBlur.mjs", import.meta.url).href],
  ["/lib/js/juce/index.js", new URL("./fake-juce.mjs", import.meta.url).href],
]);

const pageFolders = ["/lib/", "/js/", "/css/", "/img/", "/font/"];

// Lit's packages carry a Node build meant for server rendering; the page runs the browser build.
const browserPackages = /^(lit|lit-html|lit-element|@lit\/reactive-element)(\/|$)/;

export async function resolve(specifier, context, nextResolve) {
  const standIn = standIns.get(specifier);
  if (standIn !== undefined) {
    return { url: standIn, shortCircuit: true };
  }
  if (pageFolders.some((folder) => specifier.startsWith(folder))) {
    return { url: new URL("." + specifier, webRoot).href, shortCircuit: true };
  }
  if (browserPackages.test(specifier)) {
    const conditions = ["browser", ...(context.conditions ?? []).filter((c) => c !== "node")];
    return nextResolve(specifier, { ...context, conditions });
  }
  return nextResolve(specifier, context);
}
