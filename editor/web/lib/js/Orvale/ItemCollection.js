// The program list as the native side last answered it: categories of program names (the array
// index is the program type, 0 factory, 1 user), the current program and the values it was
// loaded or saved with. The list comes from outside the page, so every reader copes with missing
// or malformed parts instead of throwing.

// Keeps the positions of the items (the native side loads factory programs by index), but a
// name that is not text becomes "" so that it can neither be shown nor loaded.
function sanitizeCategory(category) {
  if (!isPlainObject(category)) return { name: "", items: [] };
  const items = Array.isArray(category.items)
    ? category.items.map((item) => (typeof item === "string" ? item : ""))
    : [];
  return { name: typeof category.name === "string" ? category.name : "", items };
}

const toIndex = (value, fallback) => (Number.isInteger(value) ? value : fallback);

export class ItemCollection {
  constructor() {
    this.categories = [];
    this.current = { type: 0, index: -1 };
    this.parameterValues = null;
  }

  setData({ categories, current } = {}) {
    this.categories = Array.isArray(categories) ? categories.map(sanitizeCategory) : [];
    this.setCurrent(current);
  }

  isEmpty() {
    return this.categories.length === 0;
  }

  getCategories() {
    return this.categories;
  }

  getNumCategories() {
    return this.categories.length;
  }

  getCategory(type) {
    return Number.isInteger(type) ? this.categories[type] : undefined;
  }

  getNumItemsInCategory(type) {
    return this.getCategory(type)?.items.length ?? 0;
  }

  getCurrentCategory() {
    return this.getCategory(this.current.type);
  }

  getNumItemsInCurrentCategory() {
    return this.getNumItemsInCategory(this.current.type);
  }

  get({ type, index } = {}) {
    const name = this.getCategory(type)?.items[index];
    return name ? name : undefined;
  }

  indexOf({ type, value } = {}) {
    if (typeof value !== "string" || value === "") return -1;
    return this.getCategory(type)?.items.indexOf(value) ?? -1;
  }

  setCurrent(item) {
    const type = toIndex(item?.type, 0);
    this.current = { type, index: toIndex(item?.index, -1) };
  }

  getCurrent() {
    const category = this.getCurrentCategory();
    if (!category) return {};
    const { type, index } = this.current;
    return { category: category.name, name: this.get({ type, index }), type, index };
  }

  // Stepping runs through the categories in order, so with factory and user programs it visits
  // every factory program, then every user program. Empty categories are passed over in both
  // directions; index -1 (a current program that is no longer listed) steps from the ends.
  previous() {
    const { type, index } = this.current;
    if (index > 0) return { type, index: Math.min(index, this.getNumItemsInCategory(type)) - 1 };
    for (let t = type - 1; t >= 0; --t) {
      const count = this.getNumItemsInCategory(t);
      if (count > 0) return { type: t, index: count - 1 };
    }
    return { type, index };
  }

  next() {
    const { type, index } = this.current;
    if (index < this.getNumItemsInCategory(type) - 1) return { type, index: index + 1 };
    for (let t = type + 1; t < this.categories.length; ++t) {
      if (this.getNumItemsInCategory(t) > 0) return { type: t, index: 0 };
    }
    return { type, index };
  }

  hasPrevious() {
    const step = this.previous();
    return step.type !== this.current.type || step.index !== this.current.index;
  }

  hasNext() {
    const step = this.next();
    return step.type !== this.current.type || step.index !== this.current.index;
  }

  // The program names split at "/" into nested folders; a program is the leaf {type, index}.
  // Folders have no prototype, so a name part such as "__proto__" is just a name. A "User"
  // folder always exists, so the list offers it even before the first save.
  getTree() {
    const tree = Object.create(null);
    this.categories.forEach((category, type) => {
      category.items.forEach((name, index) => {
        const parts = splitProgramName(name);
        if (parts.length === 0) return;
        let folder = tree;
        for (const part of parts.slice(0, -1)) {
          if (!(part in folder) || isProgramLeaf(folder[part])) folder[part] = Object.create(null);
          folder = folder[part];
        }
        const leaf = parts[parts.length - 1];
        // A folder of the same name wins over a program: the folder's programs stay reachable.
        if (!(leaf in folder)) folder[leaf] = { type, index };
      });
    });
    if (!("User" in tree) || isProgramLeaf(tree.User)) tree.User = Object.create(null);
    return tree;
  }

  // The current program counts as modified when it has no reference values or when any
  // reference value differs, to one decimal, from the page's value of that name. Names the page
  // has no value for are skipped.
  isModified(getValue) {
    const reference = this.parameterValues;
    if (!isPlainObject(reference)) return true;
    for (const [name, value] of Object.entries(reference)) {
      const pageValue = getValue(name);
      if (pageValue === undefined) continue;
      if (roundToTenth(pageValue) !== roundToTenth(value)) return true;
    }
    return false;
  }
}

// A program leaf is an ordinary object; folders have no prototype.
export function isProgramLeaf(node) {
  return node !== null && typeof node === "object" && Object.getPrototypeOf(node) === Object.prototype;
}

// The parts of a program name; empty parts (from "//" or a leading or trailing "/") are dropped.
export function splitProgramName(name) {
  return typeof name === "string" ? name.split("/").filter((part) => part !== "") : [];
}

const roundToTenth = (value) => Math.round(Number(value) * 10) / 10;

// Characters that cannot stand in a file name on one of the systems the programs folder may
// live on, and the control characters.
// eslint-disable-next-line no-control-regex
const forbiddenInFileName = /[\u0000-\u001f\u007f\\:*?"<>|]/;
const maxPartLength = 200;

function isValidNamePart(part) {
  return part.length > 0 && part.length <= maxPartLength && part.trim() === part
    && part !== "." && part !== ".." && !forbiddenInFileName.test(part);
}

// A name the user gives a program: folders joined by "/" (sub-folders of the programs folder are
// allowed), each part a file name usable on every system the programs folder may live on.
export function isValidProgramName(name) {
  return typeof name === "string" && name.split("/").every(isValidNamePart);
}

// The weaker test for names the program list gave: any name that stays inside the programs
// folder, so that a file the user made elsewhere can still be saved under its own name.
export function isSafeProgramName(name) {
  return typeof name === "string" && name.split("/").every((part) =>
    part !== "" && part !== "." && part !== ".." && !/[\u0000-\u001f\u007f\\]/.test(part));
}

// Trims the name and each of its parts as typed; answers null when no valid name is left.
export function normalizeProgramName(text) {
  if (typeof text !== "string") return null;
  const name = text.split("/").map((part) => part.trim()).join("/");
  return isValidProgramName(name) ? name : null;
}

export const programFileExtension = ".orvp";

// A dropped file the programs folder can take as it is: a program file's name without folders.
export function isValidProgramFileName(name) {
  return typeof name === "string" && name.endsWith(programFileExtension)
    && name.length > programFileExtension.length && !name.includes("/") && isValidNamePart(name);
}

// The user program a file name stands for: the text before its last "." (all of it when that
// text is empty).
export function programNameOfFile(fileName) {
  if (typeof fileName !== "string") return "";
  const stem = fileName.slice(0, Math.max(fileName.lastIndexOf("."), 0));
  return stem === "" ? fileName : stem;
}

export function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}
