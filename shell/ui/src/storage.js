// Local storage behind a wrapper that never throws: a web view may refuse storage (private
// mode, a full quota, an opaque origin), and a preference that cannot be kept must not stop
// the page. Pure over the storage object (or window) it is given.

export function safeStorage(storage) {
  return {
    get(key) {
      try {
        return storage ? storage.getItem(key) : null;
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        if (storage) storage.setItem(key, String(value));
      } catch {
        // The preference lives for this page only.
      }
    },
    remove(key) {
      try {
        if (storage) storage.removeItem(key);
      } catch {
        // Nothing to clear.
      }
    },
  };
}

// The window's local storage behind the wrapper: where the web view refuses storage, even reading
// window.localStorage throws, and the page then keeps its preferences for this page only.
export function windowStorage(win) {
  let storage = null;
  try {
    storage = win.localStorage;
  } catch {
    storage = null;
  }
  return safeStorage(storage);
}

// A map-backed store with the same surface, for pages without storage and for tests.
export function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
    dump: () => Object.fromEntries(map),
  };
}
