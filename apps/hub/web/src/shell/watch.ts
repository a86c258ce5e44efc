// How views watch the page's stores: a view redraws only when its watched value really changed,
// under a rule of sameness chosen per value.
import { useEffect, useRef, useSyncExternalStore } from "react";
import type { Remove } from "../contract";
import type { HubCore } from "../core/hub";
import type { HubUpdateNotice } from "../core/updates";
import { registerLater } from "../lib/listeners";
import type { SessionState } from "../native/types";
import type { ToolModule } from "../tools/contract";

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

export function sameSession(a: SessionState, b: SessionState): boolean {
  return (
    a === b ||
    (a.status === b.status &&
      a.error === b.error &&
      a.expiresAt === b.expiresAt &&
      a.user?.id === b.user?.id &&
      a.user?.email === b.user?.email &&
      a.user?.name === b.user?.name)
  );
}

export function sameNotice(a: HubUpdateNotice | null, b: HubUpdateNotice | null): boolean {
  if (a === null || b === null) return a === b;
  return a.version === b.version && a.security === b.security && a.ready === b.ready && a.installing === b.installing;
}

export function useSession(hub: HubCore): SessionState {
  return useWatched((listener) => hub.session.subscribe(() => listener()), () => hub.session.get(), sameSession);
}

export function useSwitch(hub: HubCore, id: string): boolean {
  return useWatched((listener) => hub.features.subscribe(listener), () => hub.features.isOn(id));
}

/** Subscribes to changes of the tool registry and of every feature switch. */
export function onToolsOrSwitches(hub: HubCore): (listener: () => void) => Remove {
  return (listener) => {
    const stopRegistry = hub.registry.subscribe(listener);
    const stopFeatures = hub.features.subscribe(listener);
    return () => {
      stopRegistry();
      stopFeatures();
    };
  };
}

/** The enabled tools in tab order, watched through the tool registry and the feature store. */
export function useEnabledTools(hub: HubCore): ToolModule[] {
  return useWatched(onToolsOrSwitches(hub), () => hub.registry.enabled(), sameIds);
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
