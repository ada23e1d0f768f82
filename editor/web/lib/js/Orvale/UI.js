// The page's view side: redraw and resize pacing, the window resizer, context menus, dialogs and
// the table of DOM handlers bound once the page has started.
import { callNativeFunction, throttle } from "/lib/js/Orvale/utils.js";

const FRAME_MS = 1000 / 60;
const RESIZE_MS = 1000 / 30 / 2;
const RESIZER_MS = 30;

const logError = (error) => console.error(error);

export class UI {
  constructor(plugin) {
    this.plugin = plugin;
    this.layout = null;

    // Meter frames and parameter changes both ask for redraws; at most one frame per display
    // refresh draws, and requests inside the window are dropped rather than queued.
    this._requestFrame = throttle(() => {
      window.requestAnimationFrame(() => this.plugin.onDraw());
    }, FRAME_MS);
    this._throttledResize = throttle((evt) => this._resize(evt), RESIZE_MS);

    this.Callbacks = {
      window: {
        resize: (evt) => this._throttledResize(evt),
      },
      body: {
        contextmenu: (evt) => evt.preventDefault(),
        click: (evt) => {
          if (!evt.ctrlKey) {
            this.setVisibility({ className: "contextmenu", visible: false });
          }
        },
      },
      "#orvale_container": {
        contextmenu: (evt) => {
          evt.preventDefault();
          this.showContextMenu("contextmenu", evt);
        },
      },
      "orvale-dialog": {
        mousedown: (evt) => {
          if (evt.target === evt.currentTarget) {
            this.closeDialog();
          }
        },
      },
      ".orvale_resizer": {
        functions: {
          getEventListener: (type, triggerEvt) => this._resizerListener(type, triggerEvt),
        },
      },
      "#orvale_context_ui_reset": {
        click: () => {
          callNativeFunction("setSettingValue", "ui_w", 0).catch(logError);
        },
      },
      "#orvale_context_paste": {
        // The press must not take the focus from the input that receives the paste.
        mousedown: (evt) => {
          evt.preventDefault();
          document.execCommand?.("paste");
        },
      },
      ".orvale_pointer_capture": {
        pointerdown: (evt) => this._pressCapture(evt),
        pointerup: (evt) => this._releaseCapture(evt),
      },
      ".orvale_open_about": {
        click: () => this.openAboutDialog(),
      },
    };
  }

  setLayout(layout) {
    this.layout = layout;
    layout.setPlugin(this.plugin);
  }

  updateLayout() {
    this.layout?.requestUpdate?.();
  }

  updateHeader() {
    this.layout?.header?.requestUpdate?.();
  }

  setUpdateData(data) {
    this.layout?.header?.setUpdateData?.(data);
  }

  addClass({ selector, className }) {
    document.querySelector(selector)?.classList.add(className);
  }

  removeClass({ selector, className }) {
    document.querySelector(selector)?.classList.remove(className);
  }

  setHeaderModified(mode) {
    document.querySelector("orvale-header")?.classList.toggle("modified", Boolean(mode));
  }

  redraw(delay = 0) {
    if (delay > 0) {
      setTimeout(() => this._requestFrame(), delay);
    } else {
      this._requestFrame();
    }
  }

  /** Sizes canvases to their boxes and hands the controls their sizes for skin scaling. */
  _resize(evt) {
    const ratio = window.devicePixelRatio || 1;
    for (const canvas of Array.from(document.getElementsByTagName("canvas"))) {
      const parent = canvas.parentElement;
      if (parent) {
        canvas.width = parent.offsetWidth * ratio;
        canvas.height = parent.offsetHeight * ratio;
      }
    }
    for (const param of Array.from(document.getElementsByClassName("orvale-param"))) {
      const container = param.getElementsByClassName("param-container")[0];
      if (!container) {
        continue;
      }
      const style = window.getComputedStyle(container);
      const width = Math.trunc(parseFloat(style.width));
      const height = Math.trunc(parseFloat(style.height));
      if (Number.isFinite(width) && Number.isFinite(height)) {
        param.style.setProperty("--width", String(width));
        param.style.setProperty("--height", String(height));
      }
    }
    this.plugin.onResize(evt);
  }

  addTemporaryEventListener(div, type, triggerEvt) {
    try {
      if (typeof div.getEventListener === "function") {
        const listener = div.getEventListener(type, triggerEvt);
        div["on" + type] = typeof listener === "function" ? listener : null;
      }
    } catch (error) {
      console.error(error);
    }
  }

  removeTemporaryEventListener(div, type) {
    div["on" + type] = null;
  }

  setFrozen(mode) {
    document.body.classList.toggle("frozen", Boolean(mode));
  }

  openAboutDialog() {
    const answer = this._openDialog("about");
    answer.catch(() => {});
    return answer;
  }

  openConfirmationDialog(data) {
    return this._openDialog("confirm", data);
  }

  openInputDialog(data) {
    return this._openDialog("input", data);
  }

  closeDialog() {
    this.layout?.dialog?.close();
  }

  _openDialog(state, data) {
    const dialog = this.layout?.dialog;
    if (!dialog) {
      return Promise.reject(new Error("The page has no dialog"));
    }
    return dialog.open(state, data);
  }

  _elements({ className, id }) {
    if (id !== undefined) {
      const element = document.getElementById(id);
      return element ? [element] : [];
    }
    return className === undefined ? [] : Array.from(document.getElementsByClassName(className));
  }

  setVisibility({ className, id, visible }) {
    if (visible === undefined) {
      return;
    }
    for (const element of this._elements({ className, id })) {
      if (visible) {
        element.classList.replace("hidden", "visible");
      } else {
        element.classList.replace("visible", "hidden");
      }
    }
  }

  /** Places elements at a page position, moved back where they would leave the window. */
  setPosition({ className, id, position }) {
    for (const element of this._elements({ className, id })) {
      let { x, y } = position;
      if (x + element.offsetWidth >= window.innerWidth) {
        x = window.innerWidth - element.offsetWidth;
      }
      if (y + element.offsetHeight >= window.innerHeight) {
        y = window.innerHeight - element.offsetHeight;
      }
      element.style.left = x + "px";
      element.style.top = y + "px";
    }
  }

  showContextMenu(id, evt) {
    this.setPosition({ id, position: { x: evt.pageX + 2, y: evt.pageY - 6 } });
    this.setVisibility({ id, visible: true });
  }

  _resizerListener(type, triggerEvt) {
    if (type !== "pointermove") {
      return null;
    }
    const startX = triggerEvt.pageX;
    const startY = triggerEvt.pageY;
    const startWidth = window.innerWidth;
    const startHeight = window.innerHeight;
    return throttle((evt) => {
      const width = startWidth + (evt.pageX - startX);
      const height = startHeight + (evt.pageY - startY);
      callNativeFunction("fitWindowInRectangle", 0, 0, width, height).catch(logError);
    }, RESIZER_MS);
  }

  _pressCapture(evt) {
    if (evt.button !== 0 || evt.ctrlKey || evt.altKey) {
      return;
    }
    const div = evt.currentTarget;
    div.classList.add("pressed");
    div.setPointerCapture?.(evt.pointerId);
    this.addTemporaryEventListener(div, "pointermove", evt);
  }

  _releaseCapture(evt) {
    const div = evt.currentTarget;
    div.classList.remove("pressed");
    if (div.hasPointerCapture?.(evt.pointerId)) {
      div.releasePointerCapture(evt.pointerId);
    }
    this.removeTemporaryEventListener(div, "pointermove");
  }

  /**
   * Binds the handler table: without an argument to the window, the body and every element
   * present now; with an element, only the id and class keys that match it (for elements a
   * render replaced).
   */
  registerCallbacks(targetDiv) {
    for (const [key, handlers] of Object.entries(this.Callbacks)) {
      for (const element of this._callbackTargets(key, targetDiv)) {
        for (const [name, handler] of Object.entries(handlers)) {
          if (name === "functions") {
            Object.assign(element, handler);
          } else {
            element.addEventListener(name, handler);
          }
        }
      }
    }
  }

  _callbackTargets(key, targetDiv) {
    const isId = key.startsWith("#");
    const isClass = key.startsWith(".");
    if (targetDiv) {
      if (isId) {
        return targetDiv.id === key.slice(1) ? [targetDiv] : [];
      }
      if (isClass) {
        return targetDiv.classList?.contains(key.slice(1)) ? [targetDiv] : [];
      }
      return [];
    }
    if (key === "window") {
      return [window];
    }
    if (key === "body") {
      return [document.body];
    }
    if (isId) {
      const element = document.getElementById(key.slice(1));
      return element ? [element] : [];
    }
    if (isClass) {
      return Array.from(document.getElementsByClassName(key.slice(1)));
    }
    return Array.from(document.getElementsByTagName(key));
  }
}
