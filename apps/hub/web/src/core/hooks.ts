// The hub core's values as views watch them: the session, a switch, the enabled tools.
import type { Remove } from "../contract";
import type { SessionState } from "../native/types";
import type { ToolModule } from "../tools/contract";
import { sameIds, useWatched } from "../ui/watch";
import type { HubCore } from "./hub";
import type { HubUpdateNotice } from "./updates";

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
