// The page's one listener list: listeners run in subscription order on a copy of the list, and a
// throwing listener is reported while the others still run.

import type { Remove } from "../contract";

export type { Remove } from "../contract";

export interface Listeners<T extends unknown[]> {
  add(listener: (...args: T) => void): Remove;
  emit(...args: T): void;
  clear(): void;
  readonly size: number;
}

export function createListeners<T extends unknown[]>(onError: (error: unknown) => void): Listeners<T> {
  let list: Array<(...args: T) => void> = [];
  return {
    add(listener) {
      // Each subscription is its own entry, so the same function added twice is called twice
      // and each remove takes away only its own entry.
      const entry = (...args: T) => listener(...args);
      list = [...list, entry];
      return () => {
        list = list.filter((item) => item !== entry);
      };
    },
    emit(...args) {
      for (const listener of list) {
        try {
          listener(...args);
        } catch (error) {
          onError(error);
        }
      }
    },
    clear() {
      list = [];
    },
    get size() {
      return list.length;
    },
  };
}

/** One listener list per tool id, made on first use; failures are reported with the tool id. */
export function createToolListeners<T extends unknown[]>(onError: (toolId: string, error: unknown) => void): (toolId: string) => Listeners<T> {
  const lists = new Map<string, Listeners<T>>();
  return (toolId) => {
    let list = lists.get(toolId);
    if (!list) {
      list = createListeners<T>((error) => onError(toolId, error));
      lists.set(toolId, list);
    }
    return list;
  };
}

/** The text of a failure value, for logs and messages. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    const text = JSON.stringify(error);
    return text === undefined ? String(error) : text;
  } catch {
    return String(error);
  }
}

/**
 * A native event registration that completes later than it is asked for. The remove operation
 * is handed back at once; removing before the registration completed undoes it as soon as it
 * completes. A failed registration is reported through `onFailure`.
 */
export function registerLater(
  subscribe: () => Promise<() => void>,
  onFailure: (error: unknown) => void,
): Remove {
  let removed = false;
  let unlisten: (() => void) | null = null;
  let pending: Promise<() => void>;
  try {
    pending = subscribe();
  } catch (error) {
    pending = Promise.reject(error);
  }
  pending.then(
    (remove) => {
      if (removed) remove();
      else unlisten = remove;
    },
    (error: unknown) => {
      if (!removed) onFailure(error);
    },
  );
  return () => {
    if (removed) return;
    removed = true;
    unlisten?.();
    unlisten = null;
  };
}
