// Notices: short messages shown over the tool area, at most four at a time.
import type { Notice } from "../contract";
import { createListeners, errorText, type Remove } from "../lib/listeners";

export type { Notice, NoticeTone, Receipt } from "../contract";

export interface ShownNotice extends Notice {
  id: number;
  toolId: string | null;
  timeoutMs: number;
}

export const MAX_VISIBLE_NOTICES = 4;
export const NOTICE_TIMEOUT_MS = 5000;

export interface NoticesStore {
  list(): ShownNotice[];
  push(notice: Notice & { toolId?: string | null }): number;
  dismiss(id: number): void;
  subscribe(listener: () => void): Remove;
}

export const reportListenerError = (error: unknown) => console.error("[hub] listener failed", errorText(error));

export function createNoticesStore(): NoticesStore {
  let list: ShownNotice[] = [];
  let counter = 1;
  const listeners = createListeners<[]>(reportListenerError);
  return {
    list: () => list,
    push(notice) {
      const id = counter++;
      list = [...list, { ...notice, toolId: notice.toolId ?? null, id, timeoutMs: NOTICE_TIMEOUT_MS }].slice(-MAX_VISIBLE_NOTICES);
      listeners.emit();
      return id;
    },
    dismiss(id) {
      const next = list.filter((notice) => notice.id !== id);
      if (next.length === list.length) return;
      list = next;
      listeners.emit();
    },
    subscribe: (listener) => listeners.add(listener),
  };
}
