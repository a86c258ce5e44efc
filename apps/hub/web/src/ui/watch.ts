// How views watch the page's stores: a view redraws only when its watched value really changed,
// under a rule of sameness chosen per value.
import { useEffect, useRef, useSyncExternalStore } from "react";
import type { Remove } from "../contract";
import { registerLater } from "../lib/listeners";

const UNSET = Symbol("unset");

/** The value `read` gives, kept as the same object while `same` says it did not change. */
export function useWatched<T>(subscribe: (listener: () => void) => Remove, read: () => T, same: (a: T, b: T) => boolean = Object.is): T {
  const last = useRef<T | typeof UNSET>(UNSET);
  const snapshot = () => {
    const next = read();
    if (last.current !== UNSET && same(last.current, next)) return last.current;
    last.current = next;
    return next;
  };
  return useSyncExternalStore(subscribe, snapshot);
}

export function sameIds(a: ReadonlyArray<{ id: string }>, b: ReadonlyArray<{ id: string }>): boolean {
  return a.length === b.length && a.every((entry, index) => entry.id === b[index]!.id);
}

/**
 * Listens to a native event for as long as the view lives. The registration completes later
 * than it is asked for: one that completes after the view let it go is removed at once, and a
 * failed one is ignored. The handler always sees the view's latest values.
 */
export function useNativeEvent<T>(listen: (handler: (payload: T) => void) => Promise<() => void>, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  const subscribe = useRef(listen);
  useEffect(
    () =>
      registerLater(
        () => subscribe.current((payload) => latest.current(payload)),
        () => undefined,
      ),
    [],
  );
}
