// The product page started against a scripted native side: the published parameters as the
// plug-in describes them, an in-memory program library answering the program functions as the
// native side does, and a 2D context that records what is drawn (jsdom has no canvas).
import { callsTo, setNativeFunction, settle } from "./support/page.mjs";

/** The published parameters, by host index, as getPluginState describes them. */
export const publishedParameters = [
  { name: "Sphere", index: 0, value: 0, unit: "", min: 0, max: 1, default: 0, exponent: 1 },
  { name: "Decay", index: 1, value: 50, unit: "%", min: 0, max: 100, default: 50, exponent: 1 },
  { name: "Amount", index: 2, value: 100, unit: "%", min: 0, max: 100, default: 100, exponent: 1 },
  { name: "Azimuth", index: 3, value: 0, unit: "&deg;", min: -180, max: 180, default: 0, exponent: 1 },
  { name: "Elevation", index: 4, value: 0, unit: "&deg;", min: -90, max: 90, default: 0, exponent: 1 },
  { name: "Width", index: 5, value: 100, unit: "%", min: 0, max: 100, default: 100, exponent: 1 },
  { name: "Volume", index: 6, value: 0, unit: "dB", min: -18, max: 18, default: 0, exponent: 1 },
  { name: "Bypass", index: 7, value: 0, unit: "", min: 0, max: 1, default: 0, exponent: 1 },
];

const preserved = ["Amount", "Volume"];

const factoryPrograms = {
  "Factory/Default": { Sphere: 0, Decay: 50, Azimuth: 0, Elevation: 0, Width: 100, Bypass: 0 },
  "Factory/Room/Small Room Front": { Sphere: 0, Decay: 0, Azimuth: 0, Elevation: 0, Width: 100, Bypass: 0 },
  "Factory/Hall/Medium Hall Front": { Sphere: 1, Decay: 40, Azimuth: 0, Elevation: 10, Width: 80, Bypass: 0 },
  "Factory/Hall/Large Hall Rear": { Sphere: 1, Decay: 70, Azimuth: 180, Elevation: 0, Width: 90, Bypass: 0 },
};

/**
 * The native program library in memory: the factory programs above, user program files by
 * their path below the programs folder (without extension), the host's parameter values and
 * the current-program record.
 */
export class FakeProgramLibrary {
  constructor() {
    this.reset();
  }

  reset(userFiles = {}) {
    this.files = new Map(Object.entries(userFiles));
    this.values = Object.fromEntries(publishedParameters.map((p) => [p.name, p.default]));
    this.record = { type: 0, index: 0, name: "Factory/Default", values: this.programValues(false) };
    // Answers a test wants instead of the library's own, by function name.
    this.overrides = new Map();
  }

  programValues(withPreserved) {
    const values = { ...this.values };
    if (!withPreserved) for (const name of preserved) delete values[name];
    return values;
  }

  list() {
    const user = [...this.files.keys()].map((path) => "User/" + path).sort();
    return {
      categories: [{ items: Object.keys(factoryPrograms), name: "factory" }, { items: user, name: "user" }],
      current: { ...this.record },
    };
  }

  fileOf(name) {
    return name.startsWith("User/") ? name.slice(5) : name;
  }

  install() {
    const answer = (name, work) => setNativeFunction(name, (...args) =>
      (this.overrides.has(name) ? this.overrides.get(name)(...args) : work(...args)));
    answer("setParamValue", (index, value) => {
      const param = publishedParameters.find((p) => p.index === index);
      if (param) this.values[param.name] = value;
      return "true";
    });
    answer("loadPluginProgram", (type, index, name) => {
      if (type === 0) {
        const names = Object.keys(factoryPrograms);
        if (!(index >= 0 && index < names.length)) return false;
        Object.assign(this.values, factoryPrograms[names[index]]);
        this.record = { type: 0, index, name: names[index], values: this.programValues(false) };
        return this.record.values;
      }
      if (type !== 1 || !this.files.has(name.slice(5))) return false;
      Object.assign(this.values, this.files.get(name.slice(5)));
      this.record = { type: 1, index: -1, name, values: this.programValues(true) };
      return this.record.values;
    });
    answer("exportPluginProgram", (name) => {
      this.files.set(this.fileOf(name), this.programValues(true));
      this.record = { ...this.record, values: this.programValues(true) };
      return this.list();
    });
    answer("duplicatePluginProgram", (source, target) => {
      if (!this.files.has(this.fileOf(source))) return false;
      this.files.set(this.fileOf(target), { ...this.files.get(this.fileOf(source)) });
      return this.list();
    });
    answer("importPluginPrograms", (entries) => {
      let written = 0;
      for (const { name, json } of entries) {
        this.files.set(name.replace(/\.orvp$/, ""), JSON.parse(json));
        written++;
      }
      return written > 0 ? this.list() : false;
    });
    answer("deletePluginProgram", (name) => {
      if (!name.startsWith("User/") || !this.files.has(this.fileOf(name))) return false;
      this.files.delete(this.fileOf(name));
      return this.list();
    });
    answer("revealPluginProgram", () => true);
    answer("getPluginState", (...names) => ({
      isBypassed: false,
      track: { name: "Track 1", numOutputChannels: 2, numInputChannels: 2 },
      settings: {},
      uiState: null,
      state: null,
      params: names.map((name) => ({ ...publishedParameters.find((p) => p.name === name), name }))
        .filter((p) => p.index !== undefined),
      programs: this.list(),
    }));
  }
}

/** A 2D context that records its calls and property writes, in order. */
export class RecordingContext {
  constructor(canvas) {
    this.canvas = canvas;
    this.log = [];
    this.state = { globalCompositeOperation: "source-over", globalAlpha: 1, fillStyle: "#000" };
    return new Proxy(this, {
      get: (target, key) => {
        if (key in target) return target[key];
        return (...args) => {
          target.log.push({ call: key, args });
          if (key === "createRadialGradient" || key === "createLinearGradient") {
            const gradient = { kind: key, args, stops: [], addColorStop: (offset, color) => gradient.stops.push([offset, color]) };
            return gradient;
          }
          if (key === "getImageData") return { data: new Uint8ClampedArray(args[2] * args[3] * 4), width: args[2], height: args[3] };
          return undefined;
        };
      },
      set: (target, key, value) => {
        target.log.push({ set: key, value });
        target.state[key] = value;
        return true;
      },
    });
  }

  calls(name) {
    return this.log.filter((entry) => entry.call === name);
  }

  clear() {
    this.log.length = 0;
  }
}

const contexts = new WeakMap();
window.HTMLCanvasElement.prototype.getContext = function (kind) {
  if (kind !== "2d") return null;
  if (!contexts.has(this)) contexts.set(this, new RecordingContext(this));
  return contexts.get(this);
};

export const library = new FakeProgramLibrary();

/** Imports the product entry, loads the body and waits until the controls are revealed. */
export async function startProductPage() {
  library.install();
  const { plugin } = await import("/js/main-vode.js");
  document.body.onload();
  for (let i = 0; i < 20 && document.getElementById("orvale_container")?.classList.contains("hidden") !== false; i++) {
    await settle();
  }
  const layout = document.querySelector("orvale-layout");
  await layout.updateComplete;
  await layout.header.updateComplete;
  return { plugin, layout, header: layout.header, dialog: layout.dialog };
}

/** Lets native answers, their follow-up calls and the renders they ask for complete. */
export async function settleAll(page) {
  for (let i = 0; i < 5; i++) {
    await settle();
    await page.layout.updateComplete;
    await page.header.updateComplete;
  }
}

export { callsTo };
