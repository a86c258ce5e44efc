// Per-tool tab status (title and unsaved flag) and the registry of unsaved-work queries.
import { createListeners, errorText, type Remove } from "../lib/listeners";
import type { PageLog } from "../lib/log";

export interface TabStatus {
  title: string;
  dirty: boolean;
}

export interface TabStatusStore {
  get(toolId: string): TabStatus;
  set(toolId: string, status: TabStatus): void;
  clear(toolId: string): void;
  subscribe(listener: () => void): Remove;
}

export function createTabStatusStore(log: PageLog): TabStatusStore {
  const entries = new Map<string, TabStatus>();
  const listeners = createListeners<[]>((error) => log.error("tab status listener failed", { error: errorText(error) }));
  return {
    get: (toolId) => entries.get(toolId) ?? { title: "", dirty: false },
    set(toolId, status) {
      const old = entries.get(toolId);
      if (old && old.title === status.title && old.dirty === status.dirty) return;
      entries.set(toolId, { title: status.title, dirty: status.dirty });
      listeners.emit();
    },
    clear(toolId) {
      if (entries.delete(toolId)) listeners.emit();
    },
    subscribe: (listener) => listeners.add(listener),
  };
}

export const UNSAVED_TIMEOUT_MS = 3000;

export interface UnsavedAnswer {
  toolId: string;
  dirty: boolean;
  documents: Array<{ title: string }>;
  error?: string;
}

export type UnsavedAsk = (timeoutMs: number) => Promise<{ dirty: boolean; documents: Array<{ title: string }> }>;

export interface UnsavedRegistry {
  register(toolId: string, ask: UnsavedAsk): Remove;
  query(toolId: string, timeoutMs?: number): Promise<UnsavedAnswer>;
}

export function createUnsavedRegistry(tabs: TabStatusStore, log: PageLog): UnsavedRegistry {
  const asks = new Map<string, UnsavedAsk>();
  return {
    register(toolId, ask) {
      asks.set(toolId, ask);
      return () => {
        if (asks.get(toolId) === ask) asks.delete(toolId);
      };
    },
    async query(toolId, timeoutMs = UNSAVED_TIMEOUT_MS) {
      const ask = asks.get(toolId);
      if (!ask) return { toolId, dirty: false, documents: [] };
      try {
        const answer = await ask(timeoutMs);
        return { toolId, dirty: answer.dirty, documents: answer.documents };
      } catch (error) {
        const text = errorText(error);
        const tab = tabs.get(toolId);
        log.warn("unsaved query failed; using the tab's last state", { toolId, error: text, dirty: tab.dirty });
        return {
          toolId,
          dirty: tab.dirty,
          documents: tab.dirty && tab.title !== "" ? [{ title: tab.title }] : [],
          error: text,
        };
      }
    },
  };
}
