// The page's plug-in object: start-up handshake with the native side, parameter models, page
// states, the editor's events and the update notice. Products derive from it and fill the hooks.
import { UI } from "/lib/js/Orvale/UI.js";
import {
  addJuceEventListener,
  callNativeFunction,
  delay,
  hasOwnProperty,
  juceDataText,
} from "/lib/js/Orvale/utils.js";

const MODIFIED_MARK_DELAY_MS = 50;

/** Runs an event's work so that one bad event is logged and the next still arrives. */
const guarded = (work) => (payload) => {
  try {
    work(payload);
  } catch (error) {
    console.error(error);
  }
};

export class Plugin {
  constructor() {
    this.params = {};
    this.UI = new UI(this);
    this.programs = null;
    this.userProgramCategoryName = "User";
    this.lastData = null;
    this.isInitialised = false;
    this._statesLocked = false;
    this._setHeaderModified = delay(() => this.UI.setHeaderModified(true), MODIFIED_MARK_DELAY_MS);

    const body = document.body;
    for (const name of ["osName", "productVersionName"]) {
      const className = juceDataText(name).toLowerCase().trim().replace(/\s+/g, "-");
      if (className) {
        body.classList.add(className);
      }
    }
    body.onload = () => {
      const layout = document.createElement("orvale-layout");
      body.appendChild(layout);
      this.UI.setLayout(layout);
    };
  }

  /**
   * The start-up handshake, run after the layout's first render: ask for the plug-in state with
   * the names of the page's parameters, listen to the editor, and reveal the controls only once
   * the answer has been applied. Later calls do nothing.
   */
  init() {
    if (this.isInitialised) {
      return undefined;
    }
    this.isInitialised = true;

    const names = Object.values(this.params).map((param) => param.name);
    const answer = callNativeFunction("getPluginState", ...names);

    addJuceEventListener("juce::state", guarded((data) => this._onStateEvent(data)));
    addJuceEventListener("juce::track", guarded((data) => this.onTrackChange(data)));
    addJuceEventListener("juce::param", guarded((data) => this._onParamEvent(data)));
    addJuceEventListener("juce::draw", guarded((data) => this._onDrawEvent(data)));
    addJuceEventListener("juce::bypass", guarded((data) => this._onBypassEvent(data)));
    addJuceEventListener("juce::versioncheck", guarded((data) => this._onVersionCheckEvent(data)));
    callNativeFunction("checkForUpdate").catch((error) => console.error(error));

    // A failed or malformed answer stops the start-up and leaves the controls hidden.
    return answer.then((state) => this._start(state)).catch((error) => console.error(error));
  }

  _start(answer) {
    if (answer === null || typeof answer !== "object") {
      throw new Error("getPluginState answered no state");
    }
    this.setStatesLocked(true);
    try {
      this.onLoad();
      this.UI.registerCallbacks();
      this.UI.setFrozen(answer.isBypassed === true);
      this.onTrackChange(answer.track);
      this._storeStates(answer.state, answer.uiState);
    } finally {
      this.setStatesLocked(false);
    }
    this.sendState();

    for (const entry of Array.isArray(answer.params) ? answer.params : []) {
      const name = entry !== null && typeof entry === "object" ? entry.name : undefined;
      const param = typeof name === "string" ? this.findParameterByName(name) : undefined;
      if (param === undefined) {
        console.log("Parameter not found: " + name);
        continue;
      }
      param.init(entry);
      this.onParameterSetup(param);
    }

    this.setPrograms(answer.programs);
    this.UI.updateLayout();
    this.UI._resize();
    document.getElementById("orvale_container")?.classList.remove("hidden");
  }

  _onStateEvent(data) {
    this.setStatesLocked(true);
    try {
      this._storeStates(data?.state, data?.uiState);
    } finally {
      this.setStatesLocked(false);
    }
  }

  /** The engine's report of a value: stored as it is, never sent back. */
  _onParamEvent(data) {
    const param = this.findParameterByIndex(data?.index);
    if (param === undefined) {
      return;
    }
    const value = data.value;
    if (typeof value !== "number" || !Number.isFinite(value)) {
      console.log("Invalid value for parameter #" + data.index, value);
      return;
    }
    param.value = value;
    this.checkCurrentProgramState();
    this.UI.updateLayout();
    this.onParameterChange(param);
  }

  _onDrawEvent(data) {
    this.lastData = data;
    this.UI.redraw();
  }

  _onBypassEvent(data) {
    if (typeof data?.isBypassed === "boolean") {
      this.UI.setFrozen(data.isBypassed);
    }
  }

  _onVersionCheckEvent(data) {
    if (data && data.status === "success") {
      this.onVersionCheck(data.data);
    }
  }

  /** Shows the update notice when the reply names another version built later than this one. */
  onVersionCheck(data) {
    if (data === null || typeof data !== "object") {
      return;
    }
    const version = typeof data.version === "number" ? String(data.version) : data.version;
    if (typeof version !== "string" || version === "" || version === juceDataText("productVersion")) {
      return;
    }
    const timestamp = parseInt(data.timestamp, 10);
    const buildTimestamp = parseInt(juceDataText("productBuildTimestamp"), 10);
    if (!(timestamp > buildTimestamp)) {
      return;
    }
    this.UI.setUpdateData(data);
    document.body.classList.add("outdated");
  }

  addParameter(id, param) {
    this.params[id] = param;
    param.id = id;
    param.plugin = this;
    return param;
  }

  getParameter(id) {
    if (!hasOwnProperty(this.params, id)) {
      throw new Error("No parameter '" + id + "' found in Plugin");
    }
    return this.params[id];
  }

  findParameterByName(name) {
    return Object.values(this.params).find((param) => param.name === name);
  }

  findParameterByIndex(index) {
    if (!Number.isInteger(index)) {
      return undefined;
    }
    return Object.values(this.params).find((param) => param.index === index);
  }

  setStatesLocked(mode) {
    this._statesLocked = Boolean(mode);
  }

  sendState() {
    if (!this._statesLocked) {
      callNativeFunction("setState", this.getState()).catch((error) => console.error(error));
    }
  }

  sendUIState() {
    if (!this._statesLocked) {
      callNativeFunction("setUIState", this.getUIState()).catch((error) => console.error(error));
    }
  }

  _storeStates(state, uiState) {
    this.onStateChange(state);
    this.onUIStateChange(uiState);
  }

  openProductPage() {
    callNativeFunction("openProductURL").catch((error) => console.error(error));
  }

  // Program browser. The framework itself keeps no programs; the program operations extend these.

  usesPrograms() {
    return false;
  }

  setPrograms(list) {
    this.UI.updateHeader();
  }

  checkCurrentProgramState() {}

  // Hooks for the product.

  onLoad() {}

  onStateChange(data) {}

  onUIStateChange(data) {}

  onTrackChange(data) {}

  onParameterSetup(param) {}

  onParameterChange(param) {}

  onDraw() {}

  onResize(evt) {}

  getState() {
    return null;
  }

  getUIState() {
    return null;
  }
}
