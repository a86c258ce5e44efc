// A fake of the library's backend functions over an in-memory catalogue, for page tests. Its
// errors are thrown as the backend's client throws them; any path can be held, failed or
// answered by a handler of the test's own.
import { ConvexError } from "convex/values";
import { sampleItem as item } from "../../src/library/memory-transport";
import type { CallArgs, CallKind } from "../../src/library/transport";
import type { LibraryItem } from "../../src/library/types";

export interface BackendCall {
  kind: CallKind;
  path: string;
  args: CallArgs;
  token: string | null;
}

type Handler = (args: CallArgs) => unknown;

export interface FakeLibraryBackend {
  items: LibraryItem[];
  settings: { adult: boolean; admin: boolean };
  suggestions: Array<{ id: string; tag: string; itemId: string; itemTitle?: string }>;
  groups: Array<{ id: string; name: string; kind: string; items: string[] }>;
  /** The user's collections, each with the ids of its groups. */
  collections: Array<{ id: string; name: string; groups: string[] }>;
  /** Storage address the signed addresses point into. */
  storage: string;
  capped: boolean;
  /** File names whose upload the backend refuses as a wrong type. */
  refusedFiles: string[];
  calls: BackendCall[];
  connections: string[];
  token: string | null;
  closed: number;
  connect(convexUrl: string): void;
  setToken(token: string | null): void;
  call(kind: CallKind, path: string, args: CallArgs): Promise<unknown>;
  close(): void;
  /** Answers a path with the test's own handler from now on. */
  on(path: string, handler: Handler): void;
  /** Makes the next calls of a path fail with the backend's error data, `times` times. */
  fail(path: string, data: unknown, times?: number): void;
  /** Keeps the calls of a path pending until `release`. */
  hold(path: string): void;
  release(path: string): void;
  held(path: string): number;
  callsOf(path: string): BackendCall[];
}

let counter = 0;


export { item };

export interface BackendSeed {
  items?: LibraryItem[];
  storage: string;
  admin?: boolean;
  adult?: boolean;
  groups?: FakeLibraryBackend["groups"];
  collections?: FakeLibraryBackend["collections"];
}

export function createFakeLibraryBackend(seed: BackendSeed): FakeLibraryBackend {
  const handlers = new Map<string, Handler>();
  const failures = new Map<string, Array<unknown>>();
  const holds = new Map<string, Array<() => void>>();
  const held = new Set<string>();
  const uploads = new Map<string, CallArgs>();

  const find = (id: unknown) => backend.items.find((entry) => entry.id === id);
  const need = (id: unknown) => {
    const found = find(id);
    if (!found) throw new ConvexError({ code: "not_found" });
    return found;
  };
  const patch = (id: unknown, change: Partial<LibraryItem>) => {
    const index = backend.items.findIndex((entry) => entry.id === id);
    if (index < 0) throw new ConvexError({ code: "not_found" });
    backend.items[index] = { ...backend.items[index], ...change };
    return backend.items[index];
  };
  const signedIn = () => {
    if (!backend.token) throw new ConvexError({ code: "not_signed_in" });
  };
  const page = <T>(list: T[], args: CallArgs, extra: object = {}) => {
    const { numItems, cursor } = args.paginationOpts as { numItems: number; cursor: string | null };
    const start = cursor ? Number(cursor) : 0;
    const slice = list.slice(start, start + numItems);
    const next = start + slice.length;
    return { page: slice, isDone: next >= list.length, continueCursor: String(next), ...extra };
  };
  const listed = (args: CallArgs) => {
    const scope = args.scope;
    let list = backend.items.filter((entry) => entry.state !== "trashed" && (scope === "private" ? entry.mine : entry.visibility === "public"));
    if (args.kind) list = list.filter((entry) => entry.kind === args.kind);
    if (args.tag) list = list.filter((entry) => entry.tags.includes(String(args.tag)));
    return list;
  };
  const sorted = (list: LibraryItem[], sort: unknown) => {
    const copy = [...list];
    const at = (entry: LibraryItem) => entry.createdAt ?? 0;
    if (sort === "oldest") copy.sort((a, b) => at(a) - at(b));
    else if (sort === "liked") copy.sort((a, b) => b.likeCount - a.likeCount);
    else if (sort === "name") copy.sort((a, b) => a.title.localeCompare(b.title));
    else copy.sort((a, b) => at(b) - at(a));
    return copy;
  };
  const created = (fields: Partial<LibraryItem>) => {
    counter += 1;
    const made = item({ id: `new-${counter}`, visibility: "private", mine: true, createdAt: Date.now(), ...fields });
    backend.items.unshift(made);
    return made;
  };

  const builtIn: Record<string, Handler> = {
    "library/items:list": (args) => page(sorted(listed(args), args.sort), args, { capped: backend.capped }),
    "library/items:search": (args) =>
      page(
        listed(args).filter((entry) => entry.title.toLowerCase().includes(String(args.query).toLowerCase())),
        args,
        { capped: backend.capped },
      ),
    "library/items:get": (args) => find(args.id) ?? null,
    "library/items:counts": (args) => {
      const list = listed({ scope: args.scope });
      const counts: Record<string, number> = { total: list.length, template: 0, font: 0, print: 0, image: 0, phrase: 0 };
      for (const entry of list) counts[entry.kind] += 1;
      return counts;
    },
    "library/tags:top": (args) => {
      const seen = new Map<string, number>();
      for (const entry of listed({ scope: args.scope, kind: args.kind })) for (const tag of entry.tags) seen.set(tag, (seen.get(tag) ?? 0) + 1);
      return [...seen].sort((a, b) => b[1] - a[1]).slice(0, Number(args.limit ?? 12)).map(([tag]) => ({ tag }));
    },
    "library/likes:set": (args) => {
      signedIn();
      const current = need(args.id);
      const liked = args.liked === true;
      if (current.likedByMe !== liked) patch(args.id, { likedByMe: liked, likeCount: Math.max(0, current.likeCount + (liked ? 1 : -1)) });
      return { liked };
    },
    "library/items:update": (args) => {
      signedIn();
      const change: { tags?: string[]; adult?: string[] } = {};
      if (args.tags) change.tags = args.tags as string[];
      if (args.adult) change.adult = args.adult as string[];
      return patch(args.id, change);
    },
    "library/items:createPhrase": (args) => {
      signedIn();
      return created({ kind: "phrase", title: String(args.title), lines: args.lines as string[], tags: (args.tags as string[]) ?? [], mime: "text/plain" });
    },
    "library/items:trash": (args) => void patch(args.id, { state: "trashed" }),
    "library/items:restore": (args) => void patch(args.id, { state: "active" }),
    "library/items:purge": (args) => void (backend.items = backend.items.filter((entry) => entry.id !== args.id)),
    "library/items:listTrash": (args) => page(backend.items.filter((entry) => entry.mine && entry.state === "trashed"), args),
    "library/items:copyToPrivate": (args) => {
      const source = need(args.id);
      created({ kind: source.kind, title: source.title, tags: source.tags, mime: source.mime });
    },
    "library/settings:get": () => {
      signedIn();
      return { ...backend.settings };
    },
    "library/settings:setAdult": (args) => {
      signedIn();
      backend.settings.adult = args.on === true;
      return { ...backend.settings };
    },
    "library/files:previewUrls": (args) => Object.fromEntries((args.ids as string[]).map((id) => [id, `${backend.storage}/preview/${id}.png`])),
    "library/files:fontUrls": (args) => Object.fromEntries((args.ids as string[]).map((id) => [id, { url: `${backend.storage}/font/${id}.woff2`, expiresAt: null }])),
    "library/files:downloadUrl": (args) => {
      signedIn();
      need(args.id);
      return { url: `${backend.storage}/file/${String(args.id)}.png` };
    },
    "library/uploads:begin": (args) => {
      signedIn();
      if (backend.refusedFiles.includes(String(args.fileName))) throw new ConvexError({ code: "type_refused" });
      counter += 1;
      const uploadId = `up-${counter}`;
      uploads.set(uploadId, args);
      return { uploadId, url: `${backend.storage}/put/${uploadId}` };
    },
    "library/uploads:finish": (args) => {
      const begun = uploads.get(String(args.uploadId));
      if (!begun) throw new ConvexError({ code: "upload_missing" });
      return created({
        kind: begun.kind as LibraryItem["kind"],
        title: String(begun.title ?? begun.fileName),
        tags: (begun.tags as string[]) ?? [],
        mime: String(begun.contentType),
        size: Number(begun.size),
      });
    },
    "library/uploads:abort": () => null,
    "library/admin:publish": (args) => void patch(args.id, { visibility: "public" }),
    "library/admin:unpublish": (args) => void patch(args.id, { visibility: "private" }),
    "library/admin:hide": (args) => void (backend.items = backend.items.filter((entry) => entry.id !== args.id)),
    "library/admin:archive": (args) => void (backend.items = backend.items.filter((entry) => entry.id !== args.id)),
    "library/admin:remove": (args) => void (backend.items = backend.items.filter((entry) => entry.id !== args.id)),
    "library/admin:setAdult": (args) => patch(args.id, { adult: args.adult as string[] }),
    "library/admin:listSuggestions": (args) => page(backend.suggestions, args),
    "library/admin:approveTag": (args) => void (backend.suggestions = backend.suggestions.filter((entry) => entry.id !== args.id)),
    "library/admin:rejectTag": (args) => void (backend.suggestions = backend.suggestions.filter((entry) => entry.id !== args.id)),
    "library/tags:suggest": () => null,
    "library/collections:listCollections": (args) => {
      signedIn();
      return page(
        backend.collections.map(({ id, name, groups }) => ({ id, name, groupCount: groups.length })),
        args,
      );
    },
    "library/collections:createCollection": (args) => {
      signedIn();
      backend.collections.push({ id: `collection-${backend.collections.length + 1}`, name: String(args.name), groups: [] });
    },
    "library/collections:collectionGroups": (args) => {
      const collection = backend.collections.find((entry) => entry.id === args.id);
      if (!collection) throw new ConvexError({ code: "not_found" });
      return page(
        backend.groups.filter((group) => collection.groups.includes(group.id)).map(({ id, name, kind }) => ({ id, name, kind })),
        args,
      );
    },
    "library/collections:listGroups": (args) => {
      signedIn();
      return page(
        backend.groups.filter((group) => !args.kind || group.kind === args.kind).map(({ id, name, kind }) => ({ id, name, kind })),
        args,
      );
    },
    "library/collections:createGroup": (args) => {
      signedIn();
      backend.groups.push({ id: `group-${backend.groups.length + 1}`, name: String(args.name), kind: String(args.kind), items: [] });
    },
    "library/collections:groupItems": (args) => {
      const group = backend.groups.find((entry) => entry.id === args.id);
      return page(group ? backend.items.filter((entry) => group.items.includes(entry.id)) : [], args);
    },
    "library/collections:setGroupItem": (args) => {
      const group = backend.groups.find((entry) => entry.id === args.id);
      if (!group) throw new ConvexError({ code: "not_found" });
      if (args.member === true && !group.items.includes(String(args.itemId))) group.items.push(String(args.itemId));
    },
  };

  const backend: FakeLibraryBackend = {
    items: [...(seed.items ?? [])],
    settings: { adult: seed.adult ?? false, admin: seed.admin ?? false },
    suggestions: [],
    groups: [...(seed.groups ?? [])],
    collections: [...(seed.collections ?? [])],
    storage: seed.storage,
    capped: false,
    refusedFiles: [],
    calls: [],
    connections: [],
    token: null,
    closed: 0,
    connect: (convexUrl) => void backend.connections.push(convexUrl),
    setToken: (token) => void (backend.token = token),
    close: () => void (backend.closed += 1),
    async call(kind, path, args) {
      backend.calls.push({ kind, path, args, token: backend.token });
      if (held.has(path)) await new Promise<void>((resume) => holds.set(path, [...(holds.get(path) ?? []), resume]));
      const failing = failures.get(path);
      if (failing && failing.length > 0) throw new ConvexError(failing.shift() as never);
      const handler = handlers.get(path) ?? builtIn[path];
      if (!handler) throw new Error(`[CONVEX ${kind}(${path})] Server Error: Could not find public function for '${path}'`);
      return structuredClone(await handler(args));
    },
    on: (path, handler) => void handlers.set(path, handler),
    fail(path, data, times = 1) {
      failures.set(path, [...(failures.get(path) ?? []), ...Array.from({ length: times }, () => data)]);
    },
    hold: (path) => void held.add(path),
    release(path) {
      held.delete(path);
      for (const resume of holds.get(path) ?? []) resume();
      holds.delete(path);
    },
    held: (path) => holds.get(path)?.length ?? 0,
    callsOf: (path) => backend.calls.filter((entry) => entry.path === path),
  };
  return backend;
}
