// Hub-wide state of the native tool surfaces, kept per tool from the native events.
import { createListeners, createToolListeners, errorText, registerLater, type Listeners, type Remove } from "../lib/listeners";
import type { PageLog } from "../lib/log";
import type { NativeBridge } from "../native/bridge";
import type { NativeLayoutReport, NativeStatusReport, NativeTitleReport } from "../native/types";
import type { TabStatusStore } from "./tab-status";

export interface NativeState {
  status(toolId: string): NativeStatusReport | null;
  title(toolId: string): NativeTitleReport | null;
  layout(toolId: string): NativeLayoutReport | null;
  subscribe(listener: () => void): Remove;
  onLayout(toolId: string, listener: (report: NativeLayoutReport) => void): Remove;
  restart(toolId: string): Promise<void>;
  /** Listens to the three native events (only when some tool draws natively). */
  listen(): void;
  /** Stores a status answer unless an event for that tool came first. */
  offerStatus(report: NativeStatusReport): void;
  dispose(): void;
}

export function nativeListenerFailed(log: PageLog, what: string, toolId: string) {
  return (error: unknown) => log.error("native listener failed", { what, toolId, error: errorText(error) });
}

export function createNativeState(bridge: NativeBridge, log: PageLog, tabs: TabStatusStore): NativeState {
  const statuses = new Map<string, NativeStatusReport>();
  const titles = new Map<string, NativeTitleReport>();
  const layouts = new Map<string, NativeLayoutReport>();
  const listeners = createListeners<[]>((error) => log.error("native listener failed", { error: errorText(error) }));
  const layoutListeners = new Set<Listeners<[NativeLayoutReport]>>();
  const removes: Remove[] = [];
  const listsOf = createToolListeners<[NativeLayoutReport]>((toolId, error) =>
    log.error("native listener failed", { toolId, error: errorText(error) }),
  );
  const layoutListenersOf = (toolId: string) => {
    const list = listsOf(toolId);
    layoutListeners.add(list);
    return list;
  };

  return {
    status: (toolId) => statuses.get(toolId) ?? null,
    title: (toolId) => titles.get(toolId) ?? null,
    layout: (toolId) => layouts.get(toolId) ?? null,
    subscribe: (listener) => listeners.add(listener),
    onLayout(toolId, listener) {
      const remove = layoutListenersOf(toolId).add(listener);
      const last = layouts.get(toolId);
      if (last) listener(last);
      return remove;
    },
    async restart(toolId) {
      log.event("native.restart-requested", { toolId });
      await bridge.nativeSurfaceRestart(toolId);
    },
    listen() {
      removes.push(
        registerLater(
          () =>
            bridge.onNativeLayout((report) => {
              layouts.set(report.toolId, report);
              layoutListenersOf(report.toolId).emit(report);
            }),
          nativeListenerFailed(log, "native-layout", "hub"),
        ),
        registerLater(
          () =>
            bridge.onNativeStatus((report) => {
              statuses.set(report.toolId, report);
              listeners.emit();
            }),
          nativeListenerFailed(log, "native-status", "hub"),
        ),
        registerLater(
          () =>
            bridge.onNativeTitle((report) => {
              titles.set(report.toolId, report);
              tabs.set(report.toolId, { title: report.title, dirty: report.dirty });
              listeners.emit();
            }),
          nativeListenerFailed(log, "native-title", "hub"),
        ),
      );
    },
    offerStatus(report) {
      if (statuses.has(report.toolId)) return;
      statuses.set(report.toolId, report);
      listeners.emit();
    },
    dispose() {
      for (const remove of removes.splice(0)) remove();
      listeners.clear();
      for (const list of layoutListeners) list.clear();
    },
  };
}
