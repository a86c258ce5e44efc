// The result pager: fetches pages of results through the library client, keeps the loaded items
// and lets the screen patch, remove and put back items for its optimistic updates. Every fetch
// belongs to a generation; answers of a finished generation are dropped.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { LibraryClient } from "./client";
import { toLibraryError, type LibraryError } from "./errors";
import type { ItemKind, ItemPage, LibraryItem, Scope, SortOrder } from "./types";

export type PagerQuery =
  | { mode: "list"; scope: Scope; sort: SortOrder; kind?: ItemKind; tag?: string }
  | { mode: "search"; scope: Scope; query: string; kind?: ItemKind; tag?: string }
  | { mode: "group"; groupId: string }
  | { mode: "trash" };

export interface PagerState {
  items: readonly LibraryItem[];
  status: "loading" | "ready" | "error";
  error: LibraryError | null;
  isDone: boolean;
  capped: boolean;
  loadingMore: boolean;
  /** Grows whenever new preview addresses arrive. */
  previewVersion: number;
}

/** Where a loaded item stood, to put it back after a failed optimistic removal. */
export interface Spot {
  index: number;
  beforeId: string | null;
  generation: number;
}

export type ItemChange = Partial<LibraryItem> | ((item: LibraryItem) => Partial<LibraryItem>);

export interface ResultPager {
  getState(): PagerState;
  subscribe(listener: () => void): () => void;
  /** Starts over with a query (or none): a new generation from an empty list. `key` names what
   * it started over for (see `useResultPager`). */
  reset(query: PagerQuery | null, key?: string): void;
  /** The key of the last start over, if it was given one. */
  resetKey(): string | undefined;
  loadMore(): void;
  retry(): void;
  updateItem(id: string, change: ItemChange): void;
  removeItem(id: string): void;
  spotOf(id: string): Spot | null;
  putBack(item: LibraryItem, spot: Spot): void;
  previewOf(id: string): string | undefined;
}

const INITIAL: PagerState = {
  items: [],
  status: "loading",
  error: null,
  isDone: false,
  capped: false,
  loadingMore: false,
  previewVersion: 0,
};

function pageOf(client: LibraryClient, query: PagerQuery, cursor: string | null, numItems: number): Promise<ItemPage<LibraryItem>> {
  switch (query.mode) {
    case "list":
      return client.list({ scope: query.scope, sort: query.sort, kind: query.kind, tag: query.tag, numItems, cursor });
    case "search":
      return client.search({ scope: query.scope, query: query.query, kind: query.kind, tag: query.tag, numItems, cursor });
    case "group":
      return client.groups.items({ groupId: query.groupId, numItems, cursor });
    case "trash":
      return client.listTrash({ numItems, cursor });
  }
}

export function createResultPager(client: LibraryClient, pageSize: number): ResultPager {
  let state = INITIAL;
  const listeners = new Set<() => void>();
  let generation = 0;
  let cursor: string | null = null;
  let inFlight = false;
  let done = false;
  let query: PagerQuery | null = null;
  let startedFor: string | undefined;
  // Lives as long as the pager: addresses stay known across resets.
  const previews = new Map<string, string>();

  const set = (change: Partial<PagerState>) => {
    state = { ...state, ...change };
    for (const listener of [...listeners]) listener();
  };

  function askPreviews(page: readonly LibraryItem[], asked: number) {
    const ids = page.filter((item) => item.previewState === "ready").map((item) => item.id);
    if (ids.length === 0) return;
    client.previewUrls(ids).then(
      (addresses) => {
        if (asked !== generation) return;
        let changed = false;
        for (const [id, url] of Object.entries(addresses)) {
          if (previews.get(id) === url) continue;
          previews.set(id, url);
          changed = true;
        }
        if (changed) set({ previewVersion: state.previewVersion + 1 });
      },
      () => {
        // The cards keep their placeholders.
      },
    );
  }

  function fetch(first: boolean) {
    if (!query || inFlight || done) return;
    const asked = generation;
    inFlight = true;
    if (!first) set({ loadingMore: true });
    pageOf(client, query, first ? null : cursor, pageSize).then(
      (answer) => {
        if (asked !== generation) return;
        // The client has read the answer: a page of records that can be shown, each once. An
        // item that an earlier page brought already stays where it was.
        const loaded = first ? new Set<string>() : new Set(state.items.map((item) => item.id));
        const page = answer.page.filter((item) => !loaded.has(item.id));
        cursor = answer.continueCursor;
        done = answer.isDone;
        inFlight = false;
        set({
          items: first ? page : [...state.items, ...page],
          isDone: done,
          capped: answer.capped === true,
          status: "ready",
          error: null,
          loadingMore: false,
        });
        askPreviews(page, asked);
      },
      (failure: unknown) => {
        if (asked !== generation) return;
        inFlight = false;
        set({ error: toLibraryError(failure), status: first ? "error" : state.status, loadingMore: false });
      },
    );
  }

  function startOver(next: PagerQuery | null) {
    generation += 1;
    query = next;
    cursor = null;
    inFlight = false;
    done = false;
    const cleared = { items: [], isDone: false, capped: false, error: null, loadingMore: false, status: "loading" as const };
    if (!next) {
      // Nothing is fetched until a query comes with a new reset.
      done = true;
      set({ ...cleared, isDone: true });
      return;
    }
    set(cleared);
    fetch(true);
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    reset(next, key) {
      startedFor = key;
      startOver(next);
    },
    resetKey: () => startedFor,
    loadMore: () => fetch(false),
    retry() {
      if (state.status === "error") {
        startOver(query);
        return;
      }
      if (state.error) set({ error: null });
      fetch(false);
    },
    updateItem(id, change) {
      const index = state.items.findIndex((item) => item.id === id);
      if (index < 0) return;
      const current = state.items[index];
      const items = [...state.items];
      items[index] = { ...current, ...(typeof change === "function" ? change(current) : change) };
      set({ items });
    },
    removeItem(id) {
      if (!state.items.some((item) => item.id === id)) return;
      set({ items: state.items.filter((item) => item.id !== id) });
    },
    spotOf(id) {
      const index = state.items.findIndex((item) => item.id === id);
      if (index < 0) return null;
      return { index, beforeId: state.items[index + 1]?.id ?? null, generation };
    },
    putBack(item, spot) {
      if (spot.generation !== generation || state.items.some((entry) => entry.id === item.id)) return;
      const items = [...state.items];
      const before = spot.beforeId === null ? -1 : items.findIndex((entry) => entry.id === spot.beforeId);
      items.splice(before >= 0 ? before : Math.min(spot.index, items.length), 0, item);
      set({ items });
    },
    previewOf: (id) => previews.get(id),
  };
}

/**
 * The pager of a screen: made once per client, started over whenever the reset key changes
 * (and when first shown), with the query of that moment. A screen that knows the next key
 * before it draws (a tab chosen) may start the pager over with it at once: the key's change then
 * finds the pager started already.
 */
export function useResultPager(
  client: LibraryClient,
  query: PagerQuery | null,
  resetKey: string,
  pageSize: number,
): PagerState & { pager: ResultPager } {
  const pager = useMemo(() => createResultPager(client, pageSize), [client, pageSize]);
  const state = useSyncExternalStore(pager.subscribe, pager.getState);
  useEffect(() => {
    // The query is read when the reset key says it changed.
    if (pager.resetKey() !== resetKey) pager.reset(query, resetKey);
  }, [pager, resetKey]);
  return { ...state, pager };
}
