// An in-memory library transport for tests: a map from function path to handler. Handlers throw
// as the backend's client throws (a `ConvexError` carrying data for the backend's own errors).
import type { CallArgs, CallKind, LibraryTransport } from "./transport";
import type { LibraryItem } from "./types";

/** A public image item with the given fields, for tests. */
export function sampleItem(fields: Partial<LibraryItem> & { id: string }): LibraryItem {
  return {
    kind: "image",
    title: fields.id,
    tags: [],
    adult: [],
    visibility: "public",
    mine: false,
    likedByMe: false,
    likeCount: 0,
    previewState: "ready",
    mime: "image/png",
    size: 1234,
    createdAt: Date.UTC(2025, 2, 5),
    state: "active",
    ...fields,
  };
}

export type MemoryHandler = (args: CallArgs) => unknown;

export interface MemoryCall {
  kind: CallKind;
  path: string;
  args: CallArgs;
}

export interface MemoryTransport extends LibraryTransport {
  /** Every call in the order it was made. */
  readonly calls: MemoryCall[];
  /** The calls of one path. */
  callsOf(path: string): MemoryCall[];
  /** Sets how a path is answered from now on. */
  on(path: string, handler: MemoryHandler): void;
  readonly refreshes: number;
  readonly closed: boolean;
}

export function createMemoryTransport(handlers: Record<string, MemoryHandler> = {}): MemoryTransport {
  const table = new Map(Object.entries(handlers));
  const calls: MemoryCall[] = [];
  let refreshes = 0;
  let closed = false;
  const call = (kind: CallKind) => async (path: string, args: CallArgs) => {
    // The real client refuses anything but plain argument objects.
    if (args === null || typeof args !== "object" || Object.getPrototypeOf(args) !== Object.prototype) {
      throw new Error(`${path}: arguments must be a plain object`);
    }
    calls.push({ kind, path, args: structuredClone(args) });
    const handler = table.get(path);
    if (!handler) throw new Error(`[CONVEX ${kind[0].toUpperCase()}(${path})] Server Error: Could not find public function for '${path}'`);
    return handler(args);
  };
  return {
    calls,
    callsOf: (path) => calls.filter((entry) => entry.path === path),
    on: (path, handler) => void table.set(path, handler),
    query: call("query"),
    mutation: call("mutation"),
    action: call("action"),
    refreshAuth: () => void (refreshes += 1),
    close: () => void (closed = true),
    get refreshes() {
      return refreshes;
    },
    get closed() {
      return closed;
    },
  };
}
