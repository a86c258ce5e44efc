// The one object through which every library view reaches the account backend: the table of
// backend functions, the upload and bundle-import protocols, and the caches of signed preview
// and font addresses with their batching. Every failure reaches the caller as a `LibraryError`.
import type { LogData } from "../contract";
import { createConvexTransport } from "./convex-transport";
import { CancelledAfterMade, LibraryError, toLibraryError } from "./errors";
import {
  Reading,
  readAddress,
  readCollection,
  readCounts,
  readGroup,
  readImport,
  readItem,
  readLike,
  readPage,
  readSettings,
  readSuggestion,
  readTicket,
  readTopTags,
  shapeOf,
  webAddress,
} from "./records";
import { saveLink, storagePut, type SaveLink, type StoragePut } from "./storage";
import type { CallArgs, CallKind, LibraryConnection, LibraryTransport } from "./transport";
import type {
  AddressAnswer,
  BundleImportAnswer,
  Collection,
  Group,
  ItemCounts,
  ItemKind,
  ItemPage,
  LibraryItem,
  LibrarySettings,
  LikeAnswer,
  PageRequest,
  PaginationOpts,
  Scope,
  SortOrder,
  TagSuggestion,
  TopTag,
  UploadTicket,
} from "./types";

export const DEFAULT_PAGE_SIZE = 60;
export const MAX_PAGE_SIZE = 100;
/** At most this many ids per preview or font address request. */
export const ADDRESS_BATCH = 100;
export const PREVIEW_TTL_MS = 600_000;
/** A font address is used until this long before it expires. */
export const FONT_EXPIRY_MARGIN_MS = 300_000;
/** Font requests within this window share one backend call. */
export const FONT_WINDOW_MS = 20;

export interface LibraryClientOptions {
  transport: LibraryTransport;
  put?: StoragePut;
  save?: SaveLink;
  previewTtlMs?: number;
  now?: () => number;
  /** The page log of the library's tool (answers that were left out or could not be used). */
  log?: (event: string, data: LogData) => void;
}

export interface ListParams extends PageRequest {
  scope: Scope;
  sort: SortOrder;
  kind?: ItemKind | null;
  tag?: string | null;
}

export interface SearchParams extends PageRequest {
  scope: Scope;
  query: string;
  kind?: ItemKind | null;
  tag?: string | null;
}

export interface UploadOptions {
  kind: ItemKind;
  fileName?: string;
  title?: string;
  tags?: readonly string[];
  subtype?: string;
  /** Cancels the upload: it fails as `aborted`, and as `CancelledAfterMade`, with the item, when
   * the signal came while its last step was under way. */
  signal?: AbortSignal;
  /** The fraction 0..1, the bytes sent and the total bytes. */
  onProgress?: (fraction: number, sent: number, total: number) => void;
}

export interface BundleImportOptions {
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
}

export interface ItemChanges {
  tags?: readonly string[];
  adult?: readonly string[];
}

export interface LibraryClient {
  list(params: ListParams): Promise<ItemPage<LibraryItem>>;
  search(params: SearchParams): Promise<ItemPage<LibraryItem>>;
  get(id: string): Promise<LibraryItem | null>;
  counts(scope: Scope): Promise<ItemCounts>;
  topTags(params: { scope: Scope; kind?: ItemKind | null; limit?: number }): Promise<TopTag[]>;
  like(id: string, liked: boolean): Promise<LikeAnswer>;
  createPhrase(fields: { title: string; lines: readonly string[]; tags?: readonly string[] }): Promise<LibraryItem>;
  /** The updated item, or null when the answer is no item that can be shown. */
  update(change: { id: string } & ItemChanges): Promise<LibraryItem | null>;
  trash(id: string): Promise<void>;
  restore(id: string): Promise<void>;
  purge(id: string): Promise<void>;
  listTrash(request?: PageRequest): Promise<ItemPage<LibraryItem>>;
  copyToPrivate(id: string): Promise<void>;
  settings: {
    get(): Promise<LibrarySettings>;
    setAdult(on: boolean): Promise<LibrarySettings>;
  };
  features(): Promise<unknown>;
  isAdmin(): Promise<boolean>;
  upload(file: Blob, options: UploadOptions): Promise<LibraryItem>;
  downloadUrl(id: string): Promise<AddressAnswer>;
  /** Saves the item's file under `fileName`; `started` is called as the file begins to be read. */
  download(id: string, fileName?: string, started?: () => void): Promise<void>;
  previewUrls(ids: readonly string[]): Promise<Record<string, string>>;
  cachedPreviewUrl(id: string): string | undefined;
  fontUrls(ids: readonly string[]): Promise<Record<string, string>>;
  fontUrl(id: string): Promise<string>;
  admin: {
    publish(id: string): Promise<void>;
    unpublish(id: string): Promise<void>;
    hide(id: string): Promise<void>;
    archive(id: string): Promise<void>;
    remove(id: string): Promise<void>;
    restore(id: string): Promise<void>;
    setAdult(id: string, adult: readonly string[]): Promise<LibraryItem | null>;
    listRemoved(state: string, request?: PageRequest): Promise<ItemPage<LibraryItem>>;
    suggestions(request?: PageRequest): Promise<ItemPage<TagSuggestion>>;
    approveTag(id: string): Promise<void>;
    rejectTag(id: string): Promise<void>;
  };
  tags: {
    suggest(params: { id: string; tag: string }): Promise<void>;
  };
  collections: {
    list(request?: PageRequest): Promise<ItemPage<Collection>>;
    create(name: string): Promise<void>;
    rename(id: string, name: string): Promise<void>;
    remove(id: string): Promise<void>;
    groups(id: string, request?: PageRequest): Promise<ItemPage<Group>>;
    setGroup(params: { collectionId: string; groupId: string; member: boolean }): Promise<void>;
    exportBundle(id: string): Promise<AddressAnswer>;
    importBundle(file: Blob, options?: BundleImportOptions): Promise<BundleImportAnswer>;
  };
  groups: {
    list(kind?: ItemKind | null, request?: PageRequest): Promise<ItemPage<Group>>;
    create(params: { name: string; kind: ItemKind }): Promise<void>;
    rename(id: string, name: string): Promise<void>;
    remove(id: string): Promise<void>;
    items(params: { groupId: string } & PageRequest): Promise<ItemPage<LibraryItem>>;
    setItem(params: { groupId: string; itemId: string; member: boolean }): Promise<void>;
  };
  /** Forgets the cached addresses, and tells the transport that the account may have changed. */
  refreshAuth(): void;
  /** A client whose calls belong to the account of this moment: once it has changed they fail
   * as `aborted` without being sent. For work of several calls that the user asked for. */
  forAccount(): LibraryClient;
  /** Starts connecting to the backend ahead of the first call. */
  connect?(): void;
  close(): Promise<void>;
}

/** The page size and cursor as every list-like backend function takes them. */
export function paginationOpts(request: PageRequest = {}): PaginationOpts {
  const asked = request.numItems;
  const numItems =
    typeof asked === "number" && Number.isFinite(asked) ? Math.min(MAX_PAGE_SIZE, Math.max(1, Math.floor(asked))) : DEFAULT_PAGE_SIZE;
  return { numItems, cursor: request.cursor ?? null };
}

function isSet(value: unknown): boolean {
  if (value === undefined || value === null || value === "") return false;
  return !(Array.isArray(value) && value.length === 0);
}

/** The argument object with the fields that are not set left out. */
function withSet(required: CallArgs, optional: CallArgs): CallArgs {
  const args: CallArgs = { ...required };
  for (const [name, value] of Object.entries(optional)) if (isSet(value)) args[name] = value;
  return args;
}

function isConnection(source: LibraryConnection | LibraryClientOptions): source is LibraryConnection {
  return typeof (source as LibraryConnection).convexUrl === "string";
}

function stringEntries(answer: unknown): Array<[string, unknown]> {
  return answer !== null && typeof answer === "object" ? Object.entries(answer as Record<string, unknown>) : [];
}

/** Runs a request once and forgets it as soon as it settles, without leaving a rejection unseen. */
function settled<T>(request: Promise<T>, after: () => void): Promise<T> {
  request.then(after, after);
  return request;
}

/**
 * Addresses per item id, asked in batches of at most 100, shared by concurrent askers through
 * the in-flight map and kept in a cache whose rule the caller gives.
 */
interface AddressCache<Entry> {
  cache: Map<string, Entry>;
  inFlight: Map<string, Promise<Record<string, string>>>;
  good(entry: Entry, now: number): boolean;
  fetch(ids: string[]): Promise<Record<string, string>>;
  address(entry: Entry): string;
}

async function resolveAddresses<Entry>(source: AddressCache<Entry>, ids: readonly string[], now: number): Promise<Record<string, string>> {
  const result: Record<string, string> = {};
  const needed = new Set<Promise<Record<string, string>>>();
  const missing: string[] = [];
  for (const id of new Set(ids)) {
    const entry = source.cache.get(id);
    if (entry !== undefined) {
      if (source.good(entry, now)) {
        result[id] = source.address(entry);
        continue;
      }
      source.cache.delete(id);
    }
    const pending = source.inFlight.get(id);
    if (pending) needed.add(pending);
    else missing.push(id);
  }
  for (let start = 0; start < missing.length; start += ADDRESS_BATCH) {
    const batch = missing.slice(start, start + ADDRESS_BATCH);
    const request: Promise<Record<string, string>> = settled(source.fetch(batch), () => {
      // Only while the id still points at this batch: a change of account may have asked again.
      for (const id of batch) if (source.inFlight.get(id) === request) source.inFlight.delete(id);
    });
    for (const id of batch) source.inFlight.set(id, request);
    needed.add(request);
  }
  const answers = await Promise.all(needed);
  const wanted = new Set(ids);
  for (const answer of answers) {
    for (const [id, url] of Object.entries(answer)) if (wanted.has(id)) result[id] = url;
  }
  return result;
}

export function createLibraryClient(
  source: LibraryConnection | LibraryClientOptions,
  options: Partial<LibraryClientOptions> = {},
): LibraryClient {
  const settings: LibraryClientOptions = isConnection(source)
    ? { log: source.log, ...options, transport: options.transport ?? createConvexTransport(source) }
    : source;
  const { transport } = settings;
  const put = settings.put ?? storagePut;
  const save = settings.save ?? saveLink;
  const previewTtlMs = settings.previewTtlMs ?? PREVIEW_TTL_MS;
  const now = settings.now ?? Date.now;

  type Calls = Pick<LibraryTransport, CallKind>;
  async function call<T>(kind: CallKind, path: string, args: CallArgs = {}, via: Calls = transport): Promise<T> {
    try {
      return (await via[kind](path, args)) as T;
    } catch (failure) {
      throw toLibraryError(failure);
    }
  }
  const nothing = async (kind: CallKind, path: string, args: CallArgs) => {
    await call(kind, path, args);
  };
  const log = settings.log ?? (() => undefined);

  /**
   * An answer read once, where it enters: what reading it met goes to the log once. An answer
   * that gives nothing the page can use (a page that is no page, say) fails as `unknown`.
   */
  function read<T>(path: string, answer: unknown, reader: (value: unknown, reading: Reading) => T | null): T {
    const reading = new Reading();
    const found = reader(answer, reading);
    if (found !== null) {
      if (!reading.clean) log("bad-records", { path, ...reading.summary() });
      return found;
    }
    const shape = shapeOf(answer);
    log("bad-answer", { path, answer: shape, ...reading.summary() });
    throw new LibraryError("unknown", undefined, { path, answer: shape });
  }
  /** An answer read as `read` does, where nothing usable is no failure but null. */
  function readLeniently<T>(path: string, answer: unknown, reader: (value: unknown, reading: Reading) => T | null): T | null {
    const reading = new Reading();
    const found = reader(answer, reading);
    if (!reading.clean) log("bad-records", { path, ...reading.summary() });
    return found;
  }
  const ask = async <T>(kind: CallKind, path: string, args: CallArgs, reader: (value: unknown, reading: Reading) => T | null, via: Calls = transport): Promise<T> =>
    read(path, await call(kind, path, args, via), reader);
  /** Calls bound to the account of this moment, for work of several calls that is that account's. */
  const bound = (): Calls => transport.bind?.() ?? transport;
  const itemPage = (value: unknown, reading: Reading) => readPage(value, readItem, reading);
  const groupPage = (value: unknown, reading: Reading) => readPage(value, readGroup, reading);
  /** An item answer that may be missing, or that the page may go without (the change was made). */
  const maybeItem = async (kind: CallKind, path: string, args: CallArgs): Promise<LibraryItem | null> => {
    const answer = await call(kind, path, args);
    return answer === null || answer === undefined ? null : readLeniently(path, answer, readItem);
  };

  // The addresses are signed for the account that asked: a change of account forgets them, and
  // an answer to a request made before the change is given to its askers but not kept.
  let generation = 0;

  // Preview addresses: id -> {address, time fetched}, good for the time to live.
  const previews: AddressCache<{ url: string; fetchedAt: number }> = {
    cache: new Map(),
    inFlight: new Map(),
    good: (entry, at) => at - entry.fetchedAt <= previewTtlMs,
    address: (entry) => entry.url,
    async fetch(ids) {
      const asked = generation;
      const answer = await call<unknown>("action", "library/files:previewUrls", { ids });
      const keep = asked === generation;
      const fetchedAt = now();
      const found: Record<string, string> = {};
      for (const [id, value] of stringEntries(answer)) {
        const url = webAddress(value);
        if (url === undefined) continue;
        found[id] = url;
        if (keep) previews.cache.set(id, { url, fetchedAt });
      }
      return found;
    },
  };

  // Font addresses: id -> {address, expiry}, good until shortly before the expiry.
  const fonts: AddressCache<{ url: string; expiresAt: number | null }> = {
    cache: new Map(),
    inFlight: new Map(),
    good: (entry, at) => entry.expiresAt === null || at < entry.expiresAt - FONT_EXPIRY_MARGIN_MS,
    address: (entry) => entry.url,
    async fetch(ids) {
      const asked = generation;
      const answer = await call<unknown>("action", "library/files:fontUrls", { ids });
      const keep = asked === generation;
      const found: Record<string, string> = {};
      for (const [id, value] of stringEntries(answer)) {
        const url = webAddress((value as { url?: unknown } | null)?.url);
        if (url === undefined) continue;
        const expiresAt = (value as { expiresAt?: unknown }).expiresAt;
        found[id] = url;
        if (keep) fonts.cache.set(id, { url, expiresAt: typeof expiresAt === "number" && Number.isFinite(expiresAt) ? expiresAt : null });
      }
      return found;
    },
  };

  // The open font window: ids gathered for the next batch and the promise of its answer.
  let fontWindow: { ids: Set<string>; answer: Promise<Record<string, string>> } | null = null;

  const fontUrls = (ids: readonly string[]) => resolveAddresses(fonts, ids, now());

  async function fontUrl(id: string): Promise<string> {
    const entry = fonts.cache.get(id);
    if (entry && fonts.good(entry, now())) return entry.url;
    if (!fontWindow) {
      const ids = new Set<string>();
      let answer!: (value: Promise<Record<string, string>>) => void;
      const window = { ids, answer: new Promise<Record<string, string>>((resolve) => (answer = resolve)) };
      fontWindow = window;
      setTimeout(() => {
        if (fontWindow === window) fontWindow = null;
        answer(fontUrls([...ids]));
      }, FONT_WINDOW_MS);
    }
    const window = fontWindow;
    window.ids.add(id);
    const answer = await window.answer;
    if (!Object.hasOwn(answer, id)) throw new LibraryError("not_found");
    return answer[id];
  }

  /** Sends a file to a ticket's address; a failure comes back as the library's error. */
  async function send(ticket: UploadTicket, file: Blob, signal: AbortSignal | undefined, progress: (sent: number, total: number) => void) {
    try {
      await put({
        url: ticket.url,
        method: ticket.method || "PUT",
        headers: ticket.headers ?? {},
        body: file,
        signal,
        onProgress: progress,
      });
    } catch (failure) {
      const mapped = toLibraryError(failure);
      if (mapped.code === "aborted" || signal?.aborted) throw new LibraryError("aborted", undefined, failure);
      if (mapped.code === "unknown") throw new LibraryError("upload_failed", undefined, failure);
      throw mapped;
    }
  }

  async function upload(file: Blob, options: UploadOptions): Promise<LibraryItem> {
    const { signal, onProgress } = options;
    if (signal?.aborted) throw new LibraryError("aborted");
    // Every step is the account's that began it: after a change of account the rest fails.
    const via = bound();
    const ticket = await ask(
      "action",
      "library/uploads:begin",
      withSet(
        {
          kind: options.kind,
          fileName: options.fileName || (file as File).name || "file",
          size: file.size,
          contentType: file.type || "application/octet-stream",
        },
        { title: options.title, tags: options.tags ? [...options.tags] : undefined, subtype: options.subtype },
      ),
      readTicket,
      via,
    );
    const abort = async () => {
      try {
        await via.action("library/uploads:abort", { uploadId: ticket.uploadId });
      } catch {
        // The upload still reports the failure that made it stop.
      }
    };
    try {
      await send(ticket, file, signal, (sent, total) => onProgress?.(total > 0 ? sent / total : 0, sent, total));
    } catch (failure) {
      await abort();
      throw failure;
    }
    if (signal?.aborted) {
      await abort();
      throw new LibraryError("aborted");
    }
    onProgress?.(1, file.size, file.size);
    let finished: unknown;
    try {
      finished = await call("action", "library/uploads:finish", { uploadId: ticket.uploadId }, via);
    } catch (failure) {
      await abort();
      throw failure;
    }
    // The upload is done; an answer that is no item does not undo it.
    const item = read("library/uploads:finish", finished, readItem);
    // A cancel while the last step was under way could not stop it: the caller learns that the
    // upload was cancelled, and what it made all the same, so that it does no more with it.
    if (signal?.aborted) throw new CancelledAfterMade(item);
    return item;
  }

  async function importBundle(file: Blob, options: BundleImportOptions = {}): Promise<BundleImportAnswer> {
    const { signal, onProgress } = options;
    if (signal?.aborted) throw new LibraryError("aborted");
    const via = bound();
    const ticket = await ask("action", "library/bundles:beginImport", { size: file.size }, readTicket, via);
    await send(ticket, file, signal, (sent, total) => onProgress?.(total > 0 ? sent / total : 0));
    return ask("action", "library/bundles:finishImport", { uploadId: ticket.uploadId }, readImport, via);
  }

  const downloadUrl = (id: string) => ask("action", "library/files:downloadUrl", { id }, readAddress);

  return {
    list: ({ scope, sort, kind, tag, ...page }) =>
      ask("query", "library/items:list", withSet({ scope, sort }, { kind, tag, paginationOpts: paginationOpts(page) }), itemPage),
    search: ({ scope, query, kind, tag, ...page }) =>
      ask("query", "library/items:search", withSet({ scope, query }, { kind, tag, paginationOpts: paginationOpts(page) }), itemPage),
    // An answer that is no item that can be shown is one not found.
    get: (id) => maybeItem("query", "library/items:get", { id }),
    counts: (scope) => ask("query", "library/items:counts", { scope }, readCounts),
    topTags: ({ scope, kind, limit }) => ask("query", "library/tags:top", withSet({ scope }, { kind, limit }), readTopTags),
    like: (id, liked) => ask("mutation", "library/likes:set", { id, liked }, readLike),
    createPhrase: (fields) => ask("mutation", "library/items:createPhrase", withSet({}, { ...fields }), readItem),
    update: ({ id, tags, adult }) => {
      // An empty list is a change too (for example "not adult").
      const args: CallArgs = { id };
      if (tags !== undefined) args.tags = [...tags];
      if (adult !== undefined) args.adult = [...adult];
      return maybeItem("mutation", "library/items:update", args);
    },
    trash: (id) => nothing("mutation", "library/items:trash", { id }),
    restore: (id) => nothing("mutation", "library/items:restore", { id }),
    purge: (id) => nothing("mutation", "library/items:purge", { id }),
    listTrash: (request) => ask("query", "library/items:listTrash", { paginationOpts: paginationOpts(request) }, itemPage),
    copyToPrivate: (id) => nothing("action", "library/items:copyToPrivate", { id }),
    settings: {
      get: () => ask("query", "library/settings:get", {}, readSettings),
      setAdult: (on) => ask("mutation", "library/settings:setAdult", { on }, readSettings),
    },
    features: () => call("query", "library/features:list", {}),
    async isAdmin() {
      try {
        return (await ask("query", "library/settings:get", {}, readSettings)).admin;
      } catch {
        return false;
      }
    },
    upload,
    downloadUrl,
    async download(id, fileName, started) {
      const { url } = await downloadUrl(id);
      await save(url, fileName, started);
    },
    previewUrls: (ids) => resolveAddresses(previews, ids, now()),
    cachedPreviewUrl(id) {
      const entry = previews.cache.get(id);
      return entry && previews.good(entry, now()) ? entry.url : undefined;
    },
    fontUrls,
    fontUrl,
    admin: {
      publish: (id) => nothing("mutation", "library/admin:publish", { id }),
      unpublish: (id) => nothing("mutation", "library/admin:unpublish", { id }),
      hide: (id) => nothing("mutation", "library/admin:hide", { id }),
      archive: (id) => nothing("mutation", "library/admin:archive", { id }),
      remove: (id) => nothing("mutation", "library/admin:remove", { id }),
      restore: (id) => nothing("mutation", "library/admin:restore", { id }),
      setAdult: (id, adult) => maybeItem("mutation", "library/admin:setAdult", { id, adult: [...adult] }),
      listRemoved: (state, request) => ask("query", "library/admin:listRemoved", { state, paginationOpts: paginationOpts(request) }, itemPage),
      suggestions: (request) =>
        ask("query", "library/admin:listSuggestions", { paginationOpts: paginationOpts(request) }, (value, reading) => readPage(value, readSuggestion, reading)),
      approveTag: (id) => nothing("mutation", "library/admin:approveTag", { id }),
      rejectTag: (id) => nothing("mutation", "library/admin:rejectTag", { id }),
    },
    tags: {
      suggest: ({ id, tag }) => nothing("mutation", "library/tags:suggest", { id, tag }),
    },
    collections: {
      list: (request) =>
        ask("query", "library/collections:listCollections", { paginationOpts: paginationOpts(request) }, (value, reading) => readPage(value, readCollection, reading)),
      create: (name) => nothing("mutation", "library/collections:createCollection", { name }),
      rename: (id, name) => nothing("mutation", "library/collections:renameCollection", { id, name }),
      remove: (id) => nothing("mutation", "library/collections:removeCollection", { id }),
      groups: (id, request) => ask("query", "library/collections:collectionGroups", { id, paginationOpts: paginationOpts(request) }, groupPage),
      setGroup: ({ collectionId, groupId, member }) =>
        nothing("mutation", "library/collections:linkGroup", { id: collectionId, groupId, linked: member }),
      exportBundle: (id) => ask("action", "library/bundles:exportCollection", { id }, readAddress),
      importBundle,
    },
    groups: {
      list: (kind, request) => ask("query", "library/collections:listGroups", withSet({}, { kind, paginationOpts: paginationOpts(request) }), groupPage),
      create: ({ name, kind }) => nothing("mutation", "library/collections:createGroup", { name, kind }),
      rename: (id, name) => nothing("mutation", "library/collections:renameGroup", { id, name }),
      remove: (id) => nothing("mutation", "library/collections:removeGroup", { id }),
      items: ({ groupId, ...page }) => ask("query", "library/collections:groupItems", { id: groupId, paginationOpts: paginationOpts(page) }, itemPage),
      setItem: ({ groupId, itemId, member }) => nothing("mutation", "library/collections:setGroupItem", { id: groupId, itemId, member }),
    },
    refreshAuth() {
      generation += 1;
      previews.cache.clear();
      previews.inFlight.clear();
      fonts.cache.clear();
      fonts.inFlight.clear();
      transport.refreshAuth?.();
    },
    forAccount() {
      const via = bound();
      return createLibraryClient({ ...settings, transport: { query: via.query, mutation: via.mutation, action: via.action } });
    },
    connect() {
      transport.connect?.();
    },
    async close() {
      await transport.close?.();
    },
  };
}
