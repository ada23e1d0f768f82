// Module resolution for the page tests. The page imports its modules by the URL paths the web
// view serves ("/lib/js/Orvale/Plugin.js"); here those paths map onto editor/web, and the
// third-party modules onto the files the build compiled into the plug-in, whose folder the test
// run names in PLUMORA_PAGE_THIRD_PARTY_DIR.
import { existsSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const webRoot = new URL("../../../../editor/web/", import.meta.url);

const thirdPartyModules = ["/lib/js/lit.min.js", "/lib/js/stackBlur.js"];

function thirdPartyURL(specifier) {
  const folder = process.env.PLUMORA_PAGE_THIRD_PARTY_DIR;
  const file = folder ? path.join(folder, path.basename(specifier)) : "";
  if (!file || !existsSync(file)) {
    throw new Error(
      `${specifier}: the page tests load the built third-party module; build the project and set ` +
        `PLUMORA_PAGE_THIRD_PARTY_DIR to its page-third-party folder (ctest does)`,
    );
  }
  return pathToFileURL(file).href;
}

const pageFolders = ["/lib/", "/js/", "/css/", "/img/", "/font/"];

export async function resolve(specifier, context, nextResolve) {
  if (thirdPartyModules.includes(specifier)) {
    return { url: thirdPartyURL(specifier), shortCircuit: true };
  }
  if (pageFolders.some((folder) => specifier.startsWith(folder))) {
    return { url: new URL("." + specifier, webRoot).href, shortCircuit: true };
  }
  return nextResolve(specifier, context);
}
