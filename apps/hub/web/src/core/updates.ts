// The hub update checker: follows the native side's update state and asks it to check at
// start, every six hours and when the "hub.updates" switch turns on.
import { createListeners, errorText, registerLater, type Remove } from "../lib/listeners";
import type { PageLog } from "../lib/log";
import type { NativeBridge } from "../native/bridge";
import type { UpdateSnapshot } from "../native/types";

export const UPDATE_CHECK_INTERVAL_MS = 360 * 60 * 1000;

export interface HubUpdateNotice {
  version: string | null | undefined;
  security: boolean;
  ready: boolean;
  installing: boolean;
}

export interface HubUpdates {
  snapshot(): UpdateSnapshot | null;
  notice(): HubUpdateNotice | null;
  subscribe(listener: () => void): Remove;
  start(): Promise<void>;
  restart(): Promise<UpdateSnapshot>;
  dispose(): void;
}

export interface HubUpdatesSettings {
  bridge: NativeBridge;
  log: PageLog;
  enabled: () => boolean;
  onSwitchChange: (listener: () => void) => Remove;
  now?: () => number;
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (timer: unknown) => void;
}

export function updateNotice(snapshot: UpdateSnapshot | null): HubUpdateNotice | null {
  if (!snapshot) return null;
  const version = snapshot.version;
  const security = snapshot.security === true;
  if (snapshot.state === "ready") return { version, security, ready: true, installing: false };
  if (snapshot.state === "installing") return { version, security, ready: false, installing: true };
  if (snapshot.state === "downloading" && security) return { version, security: true, ready: false, installing: false };
  return null;
}

export function createHubUpdates(settings: HubUpdatesSettings): HubUpdates {
  const { bridge, log } = settings;
  const now = settings.now ?? Date.now;
  const every = settings.setInterval ?? ((run: () => void, ms: number) => setInterval(run, ms));
  const stopEvery = settings.clearInterval ?? ((timer: unknown) => clearInterval(timer as ReturnType<typeof setInterval>));
  let snapshot: UpdateSnapshot | null = null;
  let started = false;
  let disposed = false;
  let lastCheck: number | null = null;
  let offLogged = false;
  let timer: unknown = null;
  let unlisten: Remove | null = null;
  let stopSwitch: Remove | null = null;
  const listeners = createListeners<[]>((error) => log.error("hub update listener failed", { error: errorText(error) }));

  const replace = (next: UpdateSnapshot) => {
    snapshot = next;
    listeners.emit();
  };
  const due = () => lastCheck === null || now() - lastCheck >= UPDATE_CHECK_INTERVAL_MS;

  const check = async (source: "start" | "schedule" | "switch") => {
    if (disposed || snapshot?.enabled !== true) return;
    if (!settings.enabled()) {
      if (!offLogged) log.info("hub updates off: the hub.updates switch is off");
      offLogged = true;
      return;
    }
    offLogged = false;
    lastCheck = now();
    log.event("hub-update.check", { source });
    try {
      replace(await bridge.hubUpdateCheck());
    } catch (error) {
      log.error("hub update check failed", { error: errorText(error) });
    }
  };

  return {
    snapshot: () => snapshot,
    notice: () => updateNotice(snapshot),
    subscribe: (listener) => listeners.add(listener),
    async start() {
      if (started || disposed) return;
      started = true;
      let failed = false;
      const fail = (error: unknown) => {
        if (failed) return;
        failed = true;
        log.error("hub update state failed", { error: errorText(error) });
      };
      const registered = new Promise<void>((resolve) => {
        unlisten = registerLater(
          () =>
            bridge.onHubUpdateState((payload) => replace(payload)).then((remove) => {
              resolve();
              return remove;
            }),
          (error) => {
            fail(error);
            resolve();
          },
        );
      });
      await registered;
      if (failed || disposed) return;
      try {
        const answer = await bridge.hubUpdateState();
        if (snapshot === null) replace(answer);
      } catch (error) {
        fail(error);
        return;
      }
      if (disposed) return;
      if (snapshot?.enabled !== true) {
        log.info("hub updates unavailable", { reason: snapshot?.disabledReason ?? null });
        return;
      }
      await check("start");
      if (disposed) return;
      timer = every(() => {
        if (due()) void check("schedule");
      }, UPDATE_CHECK_INTERVAL_MS);
      stopSwitch = settings.onSwitchChange(() => {
        if (settings.enabled() && due()) void check("switch");
      });
    },
    async restart() {
      log.event("hub-update.restart-clicked", { version: updateNotice(snapshot)?.version ?? null });
      const answer = await bridge.hubUpdateRestart();
      replace(answer);
      return answer;
    },
    dispose() {
      disposed = true;
      unlisten?.();
      stopSwitch?.();
      if (timer !== null) stopEvery(timer);
      timer = null;
      listeners.clear();
    },
  };
}
