/*
 * Start-up script of the editor page, loaded by the root document's head as a classic script.
 * It names the page after the product and loads the product's entry module and style sheets,
 * all chosen from the initialisation data the native side hands to the web view.
 */

/** One value of the initialisation data; every entry is a one-element array. */
function getJuceData(name) {
  const bridge = window.__JUCE__;
  const data = bridge && bridge.initialisationData;
  if (!data || !Object.prototype.hasOwnProperty.call(data, name)) {
    return undefined;
  }
  const entry = data[name];
  return Array.isArray(entry) ? entry[0] : entry;
}

(function () {
  const text = (name) => {
    const value = getJuceData(name);
    return value === undefined || value === null ? "" : String(value);
  };

  document.title = text("productName");

  const versionName = text("productVersionName").toLowerCase();
  const entry = document.createElement("script");
  entry.type = "module";
  entry.src = "js/main" + (versionName ? "-" + versionName : "") + ".js";
  document.head.appendChild(entry);

  for (const href of ["lib/css/Orvale.css", "css/" + text("productCode") + ".css"]) {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = href;
    document.head.appendChild(link);
  }
})();
