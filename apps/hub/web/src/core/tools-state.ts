// The tools-state store: the install and update state of every tool, from the native side's
// snapshots. An event that arrives before the first answer is the truth; the answer is dropped.
import { createListeners, errorText, registerLater, type Remove } from "../lib/listeners";
import type { PageLog } from "../lib/log";
import type { NativeBridge } from "../native/bridge";
import type { ToolReport, ToolsSnapshot } from "../native/types";

export interface WebRelease {
  url: string;
  origin: string;
}

export interface ToolsStateStore {
  snapshot(): ToolsSnapshot | null;
  report(toolId: string): ToolReport | null;
  subscribe(listener: () => void): Remove;
  load(): Promise<void>;
  install(toolId: string): Promise<ToolsSnapshot>;
  restartToUpdate(toolId: string): Promise<ToolsSnapshot>;
  refresh(): Promise<void>;
  webRelease(toolId: string): WebRelease | null;
  dispose(): void;
}

export function createToolsStateStore(bridge: NativeBridge, log: PageLog): ToolsStateStore {
  let snapshot: ToolsSnapshot | null = null;
  const listeners = createListeners<[]>((error) => log.error("tools state listener failed", { error: errorText(error) }));
  const replace = (next: ToolsSnapshot) => {
    snapshot = next;
    listeners.emit();
  };
  const unlisten = registerLater(
    () => bridge.onToolsState((payload) => replace(payload)),
    (error) => log.error("tools state listener failed", { error: errorText(error) }),
  );
  const report = (toolId: string) => snapshot?.tools?.find((entry) => entry.toolId === toolId) ?? null;

  return {
    snapshot: () => snapshot,
    report,
    subscribe: (listener) => listeners.add(listener),
    async load() {
      try {
        const answer = await bridge.toolsState();
        if (snapshot === null) replace(answer);
      } catch (error) {
        log.error("tools state failed", { error: errorText(error) });
      }
    },
    async install(toolId) {
      log.event("tools.install-clicked", { toolId });
      const answer = await bridge.toolsInstall(toolId);
      replace(answer);
      return answer;
    },
    async restartToUpdate(toolId) {
      log.event("tools.update-now-clicked", { toolId });
      const answer = await bridge.toolsUpdateNow(toolId);
      replace(answer);
      return answer;
    },
    async refresh() {
      try {
        replace(await bridge.toolsRefresh());
      } catch (error) {
        log.warn("tools refresh failed", { error: errorText(error) });
      }
    },
    webRelease(toolId) {
      const entry = report(toolId);
      if (!entry || entry.kind !== "web" || entry.state !== "available") return null;
      if (typeof entry.url !== "string" || entry.url === "" || typeof entry.origin !== "string" || entry.origin === "") return null;
      return { url: entry.url, origin: entry.origin };
    },
    dispose() {
      unlisten();
      listeners.clear();
    },
  };
}
