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
import {
  ItemCollection,
  isPlainObject,
  isSafeProgramName,
  programNameOfFile,
} from "/lib/js/Orvale/ItemCollection.js";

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
    this.programs = new ItemCollection();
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
    // The program list again when the current program changed on the native side (a host's
    // preset restored): the header names the program the host's state holds.
    addJuceEventListener("juce::programs", guarded((data) => this.setPrograms(data)));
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

  // ---------------------------------------------------------------------------------------------
  // Programs: the page side of the program library. The native side owns the files and the
  // record of the current program; the page keeps the last list it was given (replaced whole by
  // every answer, never edited in place) and marks the current program as modified when the
  // parameters have moved away from the values it was loaded or saved with. Every native answer
  // is outside input: false, a rejected call or a malformed answer leaves the page as it was.

  usesPrograms() {
    return false;
  }

  setPrograms(list) {
    if (isPlainObject(list) && "categories" in list) {
      this.programs.setData(list);
      const current = isPlainObject(list.current) ? list.current : {};
      this.setCurrentProgram(current, current.values);
      this.checkCurrentProgramState();
    }
    this.UI.updateHeader();
  }

  hasPrograms() {
    return !this.programs.isEmpty();
  }

  getProgram({ type, index } = {}) {
    return this.programs.get({ type, index });
  }

  getProgramsTree() {
    return this.programs.getTree();
  }

  getCurrentProgram() {
    return this.programs.getCurrent();
  }

  // The index is looked up by name: the native record gives user programs the index -1.
  setCurrentProgram(program, values) {
    const type = Number.isInteger(program?.type) ? program.type : 0;
    const index = this.programs.indexOf({ type, value: program?.name });
    this.programs.setCurrent({ type, index });
    this.programs.parameterValues = values;
    if (index >= 0) this.UI.layout?.header?.setCurrentProgramPath?.(program.name);
    this.setCurrentProgramModified(false);
  }

  // A mark requested and withdrawn within 50 ms never shows: loading a program moves the
  // parameters one by one before the new reference values are in place.
  setCurrentProgramModified(mode) {
    if (mode) {
      this._setHeaderModified();
    } else {
      this._setHeaderModified.cancel();
      this.UI.setHeaderModified(false);
    }
  }

  checkCurrentProgramState() {
    this.setCurrentProgramModified(
      this.programs.isModified((name) => this.findParameterByName(name)?.value));
  }

  saveCurrentProgram() {
    return this.exportCurrentProgram(this.getCurrentProgram().name);
  }

  async exportCurrentProgram(name) {
    if (!isSafeProgramName(name)) return false;
    const list = await this._callProgramFunction("exportPluginProgram", name);
    if (!list) return false;
    this.setPrograms(list);
    await this.loadUserProgram(name);
    return true;
  }

  async duplicateProgram(program, name) {
    if (!isSafeProgramName(name)) return false;
    // A factory copy holds the current values: its tool shows only on the current program's row.
    if (program?.type === 0) return this.exportCurrentProgram(name);
    const source = this.programs.get(program ?? {});
    if (!source) return false;
    const list = await this._callProgramFunction("duplicatePluginProgram", source, name);
    if (!list) return false;
    this.setPrograms(list);
    await this.loadUserProgram(name);
    return true;
  }

  async importPrograms(entries) {
    if (!Array.isArray(entries) || entries.length === 0) return false;
    const list = await this._callProgramFunction("importPluginPrograms", entries);
    if (!list) return false;
    this.setPrograms(list);
    await this.loadUserProgram(programNameOfFile(entries[0].name));
    return true;
  }

  reloadCurrentProgram() {
    const { type, index } = this.programs.current;
    return this.loadProgram({ type, index, force: true });
  }

  async loadProgram({ type, index, force = false } = {}) {
    const current = this.programs.current;
    if (!force && type === current.type && index === current.index) return false;
    const name = this.programs.get({ type, index });
    if (!name) return false;
    const values = await this._callNative("loadPluginProgram", type, index, name);
    if (!isPlainObject(values)) return false;
    for (const [paramName, value] of Object.entries(values)) {
      const param = this.findParameterByName(paramName);
      if (param && typeof value === "number") param.update(value);
    }
    this.UI.updateLayout();
    this.setCurrentProgram({ type, name }, values);
    this.UI.updateHeader();
    return true;
  }

  loadUserProgram(name) {
    const type = 1;
    const index = this.programs.indexOf({ type, value: `User/${name}` });
    if (index < 0) return Promise.resolve(false);
    return this.loadProgram({ type, index, force: true });
  }

  async revealProgram({ type, index } = {}) {
    const name = this.programs.get({ type, index });
    if (!name) return false;
    return (await this._callNative("revealPluginProgram", name)) === true;
  }

  async deleteProgram({ type, index } = {}) {
    const name = this.programs.get({ type, index });
    if (!name) return false;
    const list = await this._callProgramFunction("deletePluginProgram", name);
    if (!list) return false;
    this.setPrograms(list);
    return true;
  }

  hasPreviousProgram() {
    return this.programs.hasPrevious();
  }

  hasNextProgram() {
    return this.programs.hasNext();
  }

  loadPreviousProgram() {
    return this.loadProgram(this.programs.previous());
  }

  loadNextProgram() {
    return this.loadProgram(this.programs.next());
  }

  // A native call whose failure means "nothing changed".
  async _callNative(name, ...args) {
    try {
      return await callNativeFunction(name, ...args);
    } catch (error) {
      console.error(error);
      return undefined;
    }
  }

  // Program functions answer a program list or false; anything else counts as false.
  async _callProgramFunction(name, ...args) {
    const list = await this._callNative(name, ...args);
    return isPlainObject(list) && Array.isArray(list.categories) ? list : null;
  }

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
