// The page's local storage, as the modules that keep settings in it reach it.

/** The subset of the Web Storage interface the page uses. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The page's local storage, or a failure with "localStorage is not available". */
export function pageStorage(): KeyValueStorage {
  const storage = (globalThis as { localStorage?: KeyValueStorage }).localStorage;
  if (!storage) throw new Error("localStorage is not available");
  return storage;
}
