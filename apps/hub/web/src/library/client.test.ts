import { ConvexError } from "convex/values";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createLibraryClient, paginationOpts, type LibraryClient } from "./client";
import { CancelledAfterMade, LibraryError } from "./errors";
import { createMemoryTransport, sampleItem, type MemoryTransport } from "./memory-transport";
import { abortFailure, type StoragePutRequest } from "./storage";
import type { LibraryItem } from "./types";

function item(id: string, extra: Partial<LibraryItem> = {}): LibraryItem {
  return sampleItem({ id, ...extra });
}

interface Setup {
  transport: MemoryTransport;
  client: LibraryClient;
  puts: StoragePutRequest[];
  saves: Array<[string, string | undefined]>;
  clock: { now: number };
}

function setup(put?: (request: StoragePutRequest) => Promise<void>): Setup {
  const transport = createMemoryTransport();
  const puts: StoragePutRequest[] = [];
  const saves: Array<[string, string | undefined]> = [];
  const clock = { now: 1_000_000 };
  const client = createLibraryClient({
    transport,
    put: async (request) => {
      puts.push(request);
      await put?.(request);
    },
    save: async (url, name, started) => {
      started?.();
      saves.push([url, name]);
    },
    now: () => clock.now,
  });
  return { transport, client, puts, saves, clock };
}

describe("paginationOpts", () => {
  it("clamps the count to 1..100, defaults to 60 and starts with a null cursor", () => {
    expect(paginationOpts({ numItems: 0 })).toEqual({ numItems: 1, cursor: null });
    expect(paginationOpts({ numItems: 500, cursor: "c2" })).toEqual({ numItems: 100, cursor: "c2" });
    expect(paginationOpts({})).toEqual({ numItems: 60, cursor: null });
    expect(paginationOpts({ numItems: Number.NaN })).toEqual({ numItems: 60, cursor: null });
  });
});

describe("operations", () => {
  const page = { page: [item("a")], isDone: false, continueCursor: "next", capped: true };
  const pageOf = (record: object) => ({ page: [record], isDone: false, continueCursor: "next" });
  const suggestions = pageOf({ id: "s1", tag: "retro", itemId: "a", itemTitle: "Sun" });
  const collections = pageOf({ id: "c1", name: "Summer", groupCount: 2 });
  const groups = pageOf({ id: "g1", name: "Bold", kind: "font" });
  const p = (numItems = 60, cursor: string | null = null) => ({ paginationOpts: { numItems, cursor } });
  // [name, call, kind, path, arguments sent, backend answer, result]
  const cases: Array<[string, (client: LibraryClient) => Promise<unknown>, string, string, unknown, unknown, unknown]> = [
    ["list with every field", (c) => c.list({ scope: "public", sort: "liked", kind: "font", tag: "retro", numItems: 20, cursor: "c1" }), "query", "library/items:list", { scope: "public", sort: "liked", kind: "font", tag: "retro", ...p(20, "c1") }, page, page],
    ["list without kind or tag", (c) => c.list({ scope: "private", sort: "newest", kind: null, tag: "" }), "query", "library/items:list", { scope: "private", sort: "newest", ...p() }, page, page],
    ["search", (c) => c.search({ scope: "public", query: "mountain", kind: "print" }), "query", "library/items:search", { scope: "public", query: "mountain", kind: "print", ...p() }, page, page],
    ["get of a missing item", (c) => c.get("x"), "query", "library/items:get", { id: "x" }, null, null],
    ["get", (c) => c.get("a"), "query", "library/items:get", { id: "a" }, item("a"), item("a")],
    ["counts", (c) => c.counts("private"), "query", "library/items:counts", { scope: "private" }, { total: 3 }, { total: 3 }],
    ["topTags", (c) => c.topTags({ scope: "public", limit: 12 }), "query", "library/tags:top", { scope: "public", limit: 12 }, [{ tag: "a" }], [{ tag: "a" }]],
    ["like", (c) => c.like("a", true), "mutation", "library/likes:set", { id: "a", liked: true }, { liked: true }, { liked: true }],
    ["createPhrase", (c) => c.createPhrase({ title: "Quotes", lines: ["one"], tags: [] }), "mutation", "library/items:createPhrase", { title: "Quotes", lines: ["one"] }, item("p"), item("p")],
    ["update of tags", (c) => c.update({ id: "a", tags: ["x"] }), "mutation", "library/items:update", { id: "a", tags: ["x"] }, item("a"), item("a")],
    ["update of adult", (c) => c.update({ id: "a", adult: [] }), "mutation", "library/items:update", { id: "a", adult: [] }, item("a"), item("a")],
    ["trash", (c) => c.trash("a"), "mutation", "library/items:trash", { id: "a" }, { ok: 1 }, undefined],
    ["restore", (c) => c.restore("a"), "mutation", "library/items:restore", { id: "a" }, null, undefined],
    ["purge", (c) => c.purge("a"), "mutation", "library/items:purge", { id: "a" }, { gone: true }, undefined],
    ["listTrash", (c) => c.listTrash({ numItems: 0 }), "query", "library/items:listTrash", p(1), page, page],
    ["copyToPrivate", (c) => c.copyToPrivate("a"), "action", "library/items:copyToPrivate", { id: "a" }, item("b"), undefined],
    ["settings.get", (c) => c.settings.get(), "query", "library/settings:get", {}, { adult: true, admin: false }, { adult: true, admin: false }],
    ["settings.setAdult", (c) => c.settings.setAdult(false), "mutation", "library/settings:setAdult", { on: false }, { adult: false, admin: true }, { adult: false, admin: true }],
    ["features", (c) => c.features(), "query", "library/features:list", {}, ["x"], ["x"]],
    ["isAdmin", (c) => c.isAdmin(), "query", "library/settings:get", {}, { adult: false, admin: true }, true],
    ["isAdmin when admin is not exactly true", (c) => c.isAdmin(), "query", "library/settings:get", {}, { admin: "yes" }, false],
    ["downloadUrl", (c) => c.downloadUrl("a"), "action", "library/files:downloadUrl", { id: "a" }, { url: "https://s/a" }, { url: "https://s/a" }],
    ["admin.publish", (c) => c.admin.publish("a"), "mutation", "library/admin:publish", { id: "a" }, null, undefined],
    ["admin.unpublish", (c) => c.admin.unpublish("a"), "mutation", "library/admin:unpublish", { id: "a" }, null, undefined],
    ["admin.hide", (c) => c.admin.hide("a"), "mutation", "library/admin:hide", { id: "a" }, null, undefined],
    ["admin.archive", (c) => c.admin.archive("a"), "mutation", "library/admin:archive", { id: "a" }, null, undefined],
    ["admin.remove", (c) => c.admin.remove("a"), "mutation", "library/admin:remove", { id: "a" }, null, undefined],
    ["admin.restore", (c) => c.admin.restore("a"), "mutation", "library/admin:restore", { id: "a" }, null, undefined],
    ["admin.setAdult", (c) => c.admin.setAdult("a", ["drugs"]), "mutation", "library/admin:setAdult", { id: "a", adult: ["drugs"] }, item("a"), item("a")],
    ["admin.listRemoved", (c) => c.admin.listRemoved("hidden", { numItems: 5 }), "query", "library/admin:listRemoved", { state: "hidden", ...p(5) }, page, page],
    ["admin.suggestions", (c) => c.admin.suggestions({ numItems: 100 }), "query", "library/admin:listSuggestions", p(100), suggestions, suggestions],
    ["admin.approveTag", (c) => c.admin.approveTag("s1"), "mutation", "library/admin:approveTag", { id: "s1" }, null, undefined],
    ["admin.rejectTag", (c) => c.admin.rejectTag("s1"), "mutation", "library/admin:rejectTag", { id: "s1" }, null, undefined],
    ["tags.suggest", (c) => c.tags.suggest({ id: "a", tag: "retro" }), "mutation", "library/tags:suggest", { id: "a", tag: "retro" }, null, undefined],
    ["collections.list", (c) => c.collections.list({ numItems: 100 }), "query", "library/collections:listCollections", p(100), collections, collections],
    ["collections.create", (c) => c.collections.create("Summer"), "mutation", "library/collections:createCollection", { name: "Summer" }, "c1", undefined],
    ["collections.rename", (c) => c.collections.rename("c1", "Winter"), "mutation", "library/collections:renameCollection", { id: "c1", name: "Winter" }, null, undefined],
    ["collections.remove", (c) => c.collections.remove("c1"), "mutation", "library/collections:removeCollection", { id: "c1" }, { removed: 1 }, undefined],
    ["collections.groups", (c) => c.collections.groups("c1", { numItems: 100 }), "query", "library/collections:collectionGroups", { id: "c1", ...p(100) }, groups, groups],
    ["collections.setGroup", (c) => c.collections.setGroup({ collectionId: "c1", groupId: "g1", member: false }), "mutation", "library/collections:linkGroup", { id: "c1", groupId: "g1", linked: false }, null, undefined],
    ["collections.exportBundle", (c) => c.collections.exportBundle("c1"), "action", "library/bundles:exportCollection", { id: "c1" }, { url: "https://s/b" }, { url: "https://s/b" }],
    ["groups.list of a kind", (c) => c.groups.list("font"), "query", "library/collections:listGroups", { kind: "font", ...p() }, groups, groups],
    ["groups.list of every kind", (c) => c.groups.list(null, { numItems: 100 }), "query", "library/collections:listGroups", p(100), groups, groups],
    ["groups.create", (c) => c.groups.create({ name: "Bold", kind: "font" }), "mutation", "library/collections:createGroup", { name: "Bold", kind: "font" }, "g1", undefined],
    ["groups.rename", (c) => c.groups.rename("g1", "Thin"), "mutation", "library/collections:renameGroup", { id: "g1", name: "Thin" }, null, undefined],
    ["groups.remove", (c) => c.groups.remove("g1"), "mutation", "library/collections:removeGroup", { id: "g1" }, null, undefined],
    ["groups.items", (c) => c.groups.items({ groupId: "g1", cursor: "c3" }), "query", "library/collections:groupItems", { id: "g1", ...p(60, "c3") }, page, page],
    ["groups.setItem", (c) => c.groups.setItem({ groupId: "g1", itemId: "a", member: true }), "mutation", "library/collections:setGroupItem", { id: "g1", itemId: "a", member: true }, null, undefined],
  ];

  it.each(cases)("%s", async (_name, run, kind, path, args, answer, result) => {
    const { transport, client } = setup();
    transport.on(path, () => answer);
    await expect(run(client)).resolves.toEqual(result);
    expect(transport.calls).toEqual([{ kind, path, args }]);
  });

  it("turns every failure into a library error", async () => {
    const { transport, client } = setup();
    transport.on("library/likes:set", () => {
      throw new ConvexError({ code: "not_signed_in" });
    });
    const error = await client.like("a", true).catch((failure: unknown) => failure);
    expect(error).toBeInstanceOf(LibraryError);
    expect(error).toMatchObject({ code: "unauthenticated", message: "Sign in to do this." });
    await expect(client.counts("public")).rejects.toMatchObject({ name: "LibraryError", code: "unknown" });
  });

  it("answers isAdmin with false when the settings cannot be read", async () => {
    const { transport, client } = setup();
    transport.on("library/settings:get", () => {
      throw new Error("WebSocket closed");
    });
    await expect(client.isAdmin()).resolves.toBe(false);
  });

  it("downloads through the save option with the address and the file name", async () => {
    const { transport, client, saves } = setup();
    transport.on("library/files:downloadUrl", ({ id }) => ({ url: `https://files.test/${String(id)}` }));
    const started = vi.fn();
    await client.download("a", "Logo.png", started);
    await client.download("b");
    expect(saves).toEqual([
      ["https://files.test/a", "Logo.png"],
      ["https://files.test/b", undefined],
    ]);
    // The caller hears when the file begins to come, through the save option.
    expect(started).toHaveBeenCalledTimes(1);
  });

  it("closes the transport, and refreshes its token after emptying the caches", async () => {
    const { transport, client } = setup();
    client.refreshAuth();
    await client.close();
    expect(transport.refreshes).toBe(1);
    expect(transport.closed).toBe(true);
  });
});

describe("preview addresses", () => {
  const answerAll = (transport: MemoryTransport) =>
    transport.on("library/files:previewUrls", ({ ids }) => Object.fromEntries((ids as string[]).map((id) => [id, `https://p/${id}`])));
  const ids = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `i${from + i}`);

  it("asks in batches of 100 and then answers from the cache for 10 minutes", async () => {
    const { transport, client, clock } = setup();
    answerAll(transport);
    const first = await client.previewUrls(ids(250));
    expect(Object.keys(first)).toHaveLength(250);
    expect(first.i249).toBe("https://p/i249");
    expect(transport.calls.map((call) => (call.args.ids as string[]).length)).toEqual([100, 100, 50]);
    expect(transport.calls[1].args.ids).toEqual(ids(100, 100));

    clock.now += 600_000;
    expect(await client.previewUrls(ids(250))).toEqual(first);
    expect(client.cachedPreviewUrl("i3")).toBe("https://p/i3");
    expect(transport.calls).toHaveLength(3);

    clock.now += 1;
    expect(client.cachedPreviewUrl("i3")).toBeUndefined();
    await client.previewUrls(["i3", "i3"]);
    expect(transport.calls.slice(3).map((call) => call.args)).toEqual([{ ids: ["i3"] }]);
  });

  it("lets concurrent askers share one request and leaves out ids without an address", async () => {
    const { transport, client } = setup();
    const answers: Array<(value: unknown) => void> = [];
    transport.on("library/files:previewUrls", () => new Promise((resolve) => answers.push(resolve)));
    const one = client.previewUrls(["a", "b"]);
    const two = client.previewUrls(["b", "a"]);
    const three = client.previewUrls(["b", "c"]);
    await vi.waitFor(() => expect(transport.calls).toHaveLength(2));
    expect(transport.calls.map((call) => call.args.ids)).toEqual([["a", "b"], ["c"]]);
    answers[0]({ a: "https://p/a", b: 7 });
    answers[1]({ c: "https://p/c" });
    expect(await one).toEqual({ a: "https://p/a" });
    expect(await two).toEqual({ a: "https://p/a" });
    expect(await three).toEqual({ c: "https://p/c" });
  });

  it("fails every caller of a failed batch, keeps what earlier batches gave, and asks again after refreshAuth", async () => {
    const { transport, client } = setup();
    answerAll(transport);
    await client.previewUrls(["a"]);
    transport.on("library/files:previewUrls", () => {
      throw new ConvexError({ code: "rate_limit" });
    });
    await expect(client.previewUrls(["a", "b"])).rejects.toMatchObject({ code: "rate_limited" });
    expect(client.cachedPreviewUrl("a")).toBe("https://p/a");

    answerAll(transport);
    client.refreshAuth();
    expect(client.cachedPreviewUrl("a")).toBeUndefined();
    await client.previewUrls(["a"]);
    expect(transport.callsOf("library/files:previewUrls").map((call) => call.args.ids)).toEqual([["a"], ["b"], ["a"]]);
  });

  it("gives an answer asked before a change of account to its askers but keeps it from the next account", async () => {
    const { transport, client } = setup();
    const answers: Array<(value: unknown) => void> = [];
    transport.on("library/files:previewUrls", () => new Promise((resolve) => answers.push(resolve)));
    const before = client.previewUrls(["a"]);
    client.refreshAuth();
    answers[0]({ a: "https://p/a-signed-for-the-first" });
    expect(await before).toEqual({ a: "https://p/a-signed-for-the-first" });
    expect(client.cachedPreviewUrl("a")).toBeUndefined();
    const after = client.previewUrls(["a"]);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]({ a: "https://p/a-signed-for-the-next" });
    expect(await after).toEqual({ a: "https://p/a-signed-for-the-next" });
    expect(client.cachedPreviewUrl("a")).toBe("https://p/a-signed-for-the-next");
  });
});

describe("font addresses", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("gathers the requests of one 20 ms window into one backend call", async () => {
    const { transport, client } = setup();
    transport.on("library/files:fontUrls", ({ ids }) =>
      Object.fromEntries((ids as string[]).filter((id) => id !== "gone").map((id) => [id, { url: `https://f/${id}`, expiresAt: null }])),
    );
    const a = client.fontUrl("a");
    await vi.advanceTimersByTimeAsync(10);
    const b = client.fontUrl("b");
    const gone = client.fontUrl("gone").catch((error: unknown) => error);
    expect(transport.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(10);
    expect(await a).toBe("https://f/a");
    expect(await b).toBe("https://f/b");
    expect(await gone).toMatchObject({ code: "not_found", message: "This item does not exist or is not yours." });
    expect(transport.calls.map((call) => call.args)).toEqual([{ ids: ["a", "b", "gone"] }]);

    // A later request opens a new window; a cached address answers at once.
    const c = client.fontUrl("c");
    expect(await client.fontUrl("a")).toBe("https://f/a");
    await vi.advanceTimersByTimeAsync(20);
    expect(await c).toBe("https://f/c");
    expect(transport.calls.map((call) => call.args)).toEqual([{ ids: ["a", "b", "gone"] }, { ids: ["c"] }]);
  });

  it("uses an address until 5 minutes before it expires, and one without expiry for good", async () => {
    const { transport, client, clock } = setup();
    transport.on("library/files:fontUrls", ({ ids }) =>
      Object.fromEntries(
        (ids as string[]).map((id) => [id, id === "forever" ? { url: `https://f/${id}` } : { url: `https://f/${id}`, expiresAt: clock.now + 400_000 }]),
      ),
    );
    expect(await client.fontUrls(["soon", "forever"])).toEqual({ soon: "https://f/soon", forever: "https://f/forever" });
    clock.now += 99_999;
    await client.fontUrls(["soon", "forever"]);
    expect(transport.calls).toHaveLength(1);
    clock.now += 1;
    clock.now += 10 * 365 * 86_400_000;
    await client.fontUrls(["soon", "forever"]);
    expect(transport.calls.map((call) => call.args)).toEqual([{ ids: ["soon", "forever"] }, { ids: ["soon"] }]);
  });

  it("skips entries without an address, forgets cache and requests in flight on refreshAuth, and keeps no answer asked before it", async () => {
    const { transport, client } = setup();
    const answers: Array<(value: unknown) => void> = [];
    transport.on("library/files:fontUrls", () => new Promise((resolve) => answers.push(resolve)));
    const first = client.fontUrls(["a", "b"]);
    client.refreshAuth();
    const second = client.fontUrls(["a"]);
    expect(transport.calls).toHaveLength(2);
    answers[1]({ a: { url: "https://f/a2", expiresAt: "later" } });
    expect(await second).toEqual({ a: "https://f/a2" });
    answers[0]({ a: { url: "https://f/a1" }, b: { url: 5 } });
    expect(await first).toEqual({ a: "https://f/a1" });
    // The first batch settling did not take "a" out for the second one, and its address, signed
    // for the account before, is not kept: the second one's is.
    expect(await client.fontUrls(["a"])).toEqual({ a: "https://f/a2" });
    expect(transport.calls).toHaveLength(2);
  });
});

describe("upload", () => {
  const file = (type = "image/png", name = "logo.png") => new File([new Uint8Array(1000)], name, { type });
  const ticket = { uploadId: "u1", url: "https://storage.test/put/u1" };

  function uploading(put?: (request: StoragePutRequest) => Promise<void>) {
    const s = setup(put);
    s.transport.on("library/uploads:begin", () => ticket);
    s.transport.on("library/uploads:abort", () => null);
    s.transport.on("library/uploads:finish", () => item("new"));
    return s;
  }

  it("begins, sends with progress and finishes", async () => {
    const s = uploading(async (request) => {
      request.onProgress?.(250, 1000);
      request.onProgress?.(0, 0);
    });
    s.transport.on("library/uploads:begin", () => ({ ...ticket, method: "POST", headers: { "x-amz-acl": "private" } }));
    const progress: number[][] = [];
    const created = await s.client.upload(file(), {
      kind: "print",
      title: "Logo",
      tags: ["retro"],
      subtype: "plain",
      onProgress: (...report) => progress.push(report),
    });
    expect(created).toEqual(item("new"));
    expect(s.transport.calls.map((call) => [call.path, call.args])).toEqual([
      ["library/uploads:begin", { kind: "print", fileName: "logo.png", size: 1000, contentType: "image/png", title: "Logo", tags: ["retro"], subtype: "plain" }],
      ["library/uploads:finish", { uploadId: "u1" }],
    ]);
    expect(s.puts).toHaveLength(1);
    expect(s.puts[0]).toMatchObject({ url: ticket.url, method: "POST", headers: { "x-amz-acl": "private" } });
    expect(progress).toEqual([
      [0.25, 250, 1000],
      [0, 0, 0],
      [1, 1000, 1000],
    ]);
  });

  it("begins a file without a type as octet-stream and leaves out an empty title and tag list", async () => {
    const s = uploading();
    await s.client.upload(new Blob([new Uint8Array(3)]), { kind: "template", title: "", tags: [] });
    await s.client.upload(file("", "notes"), { kind: "phrase", fileName: "chosen.txt" });
    expect(s.transport.callsOf("library/uploads:begin").map((call) => call.args)).toEqual([
      { kind: "template", fileName: "file", size: 3, contentType: "application/octet-stream" },
      { kind: "phrase", fileName: "chosen.txt", size: 1000, contentType: "application/octet-stream" },
    ]);
    expect(s.puts[0]).toMatchObject({ method: "PUT", headers: {} });
  });

  // [case, how the send fails, code, message]
  const failures: Array<[string, () => unknown, string, string]> = [
    ["a storage answer of 403", () => new Error("Storage answered 403"), "upload_failed", "The upload failed."],
    ["a network error", () => new Error("Network error during upload"), "network", "The library could not be reached."],
    ["an abort", () => abortFailure(), "aborted", "Cancelled."],
  ];
  it.each(failures)("calls the abort function once after %s", async (_name, failure, code, message) => {
    const s = uploading(async () => {
      throw failure();
    });
    await expect(s.client.upload(file(), { kind: "image" })).rejects.toMatchObject({ name: "LibraryError", code, message });
    expect(s.transport.calls.map((call) => [call.path, call.args])).toEqual([
      ["library/uploads:begin", expect.anything()],
      ["library/uploads:abort", { uploadId: "u1" }],
    ]);
  });

  it("ends in aborted when the signal is set during the send, even if the abort call fails", async () => {
    const controller = new AbortController();
    const s = uploading(async () => {
      controller.abort();
      throw new Error("Storage answered 0");
    });
    s.transport.on("library/uploads:abort", () => {
      throw new Error("abort failed");
    });
    await expect(s.client.upload(file(), { kind: "image", signal: controller.signal })).rejects.toMatchObject({ code: "aborted" });
    expect(s.transport.callsOf("library/uploads:abort")).toHaveLength(1);
  });

  it("aborts when the signal was set while the send finished", async () => {
    const controller = new AbortController();
    const s = uploading(async () => controller.abort());
    await expect(s.client.upload(file(), { kind: "image", signal: controller.signal })).rejects.toMatchObject({ code: "aborted" });
    expect(s.transport.calls.map((call) => call.path)).toEqual(["library/uploads:begin", "library/uploads:abort"]);
  });

  it("tells an upload cancelled while its last step was under way, with the item that step made, and sends nothing after", async () => {
    const controller = new AbortController();
    const s = uploading();
    // The cancel comes while the backend is making the item.
    s.transport.on("library/uploads:finish", () => {
      controller.abort();
      return item("late");
    });
    const failure = await s.client.upload(file(), { kind: "image", signal: controller.signal }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CancelledAfterMade);
    expect(failure).toMatchObject({ name: "LibraryError", code: "aborted", message: "Cancelled.", made: { id: "late" } });
    expect(s.transport.calls.map((call) => call.path)).toEqual(["library/uploads:begin", "library/uploads:finish"]);
  });

  it("sends no later step of an upload, a bundle import or an account's client once the account changed", async () => {
    let account = "user-1";
    // The storage send happens while the user signs out and another signs in.
    const s = uploading(async () => void (account = "user-2"));
    s.transport.on("library/bundles:beginImport", () => ticket);
    s.transport.on("library/items:createPhrase", () => item("p1"));
    const pinned = (owner: string, kind: "query" | "mutation" | "action") => (path: string, args: Record<string, unknown>) =>
      account === owner ? s.transport[kind](path, args) : Promise.reject(new LibraryError("aborted"));
    Object.assign(s.transport, { bind: () => ({ query: pinned(account, "query"), mutation: pinned(account, "mutation"), action: pinned(account, "action") }) });

    await expect(s.client.upload(file(), { kind: "image" })).rejects.toMatchObject({ code: "aborted" });
    account = "user-1";
    await expect(s.client.collections.importBundle(file("application/zip", "shop.lucollection"))).rejects.toMatchObject({ code: "aborted" });
    account = "user-1";
    const mine = s.client.forAccount();
    await mine.createPhrase({ title: "Coffee", lines: ["Brew"] });
    account = "user-2";
    await expect(mine.admin.publish("p1")).rejects.toMatchObject({ code: "aborted" });
    // The transport itself answers for whoever is signed in.
    await s.client.createPhrase({ title: "Tea", lines: ["Steep"] });
    expect(s.transport.calls.map((call) => call.path)).toEqual([
      "library/uploads:begin",
      "library/bundles:beginImport",
      "library/items:createPhrase",
      "library/items:createPhrase",
    ]);
  });

  it("sends nothing when aborted before the begin", async () => {
    const controller = new AbortController();
    controller.abort();
    const s = uploading();
    await expect(s.client.upload(file(), { kind: "image", signal: controller.signal })).rejects.toMatchObject({ code: "aborted" });
    expect(s.transport.calls).toEqual([]);
    expect(s.puts).toEqual([]);
  });

  it("ends with the begin's error and nothing to abort", async () => {
    const s = uploading();
    s.transport.on("library/uploads:begin", () => {
      throw new ConvexError({ code: "quota_bytes" });
    });
    await expect(s.client.upload(file(), { kind: "image" })).rejects.toMatchObject({ code: "quota" });
    expect(s.transport.calls.map((call) => call.path)).toEqual(["library/uploads:begin"]);
  });

  it("aborts after a failed finish and reports the finish's error", async () => {
    const s = uploading();
    s.transport.on("library/uploads:finish", () => {
      throw new ConvexError({ code: "size_mismatch" });
    });
    await expect(s.client.upload(file(), { kind: "image" })).rejects.toMatchObject({ code: "upload_failed" });
    expect(s.transport.calls.map((call) => call.path)).toEqual(["library/uploads:begin", "library/uploads:finish", "library/uploads:abort"]);
  });
});

describe("bundle import", () => {
  const bundle = new File([new Uint8Array(64)], "summer.lucollection");

  function importing(put?: (request: StoragePutRequest) => Promise<void>) {
    const s = setup(put);
    s.transport.on("library/bundles:beginImport", () => ({ uploadId: "b1", url: "https://storage.test/put/b1" }));
    s.transport.on("library/bundles:finishImport", () => ({ collection: { name: "Summer" } }));
    return s;
  }

  it("begins with the size, sends with fraction progress and finishes, even when the signal is set after the send", async () => {
    const controller = new AbortController();
    const s = importing(async (request) => {
      request.onProgress?.(32, 64);
      controller.abort();
    });
    const fractions: number[] = [];
    const answer = await s.client.collections.importBundle(bundle, { signal: controller.signal, onProgress: (f) => fractions.push(f) });
    expect(answer).toEqual({ collection: { name: "Summer" } });
    expect(fractions).toEqual([0.5]);
    expect(s.transport.calls.map((call) => [call.path, call.args])).toEqual([
      ["library/bundles:beginImport", { size: 64 }],
      ["library/bundles:finishImport", { uploadId: "b1" }],
    ]);
  });

  it("ends on a failed send without any abort call", async () => {
    const s = importing(async () => {
      throw new Error("Storage answered 500");
    });
    await expect(s.client.collections.importBundle(bundle)).rejects.toMatchObject({ code: "upload_failed" });
    expect(s.transport.calls.map((call) => call.path)).toEqual(["library/bundles:beginImport"]);
  });

  it("sends nothing when the signal is already set", async () => {
    const controller = new AbortController();
    controller.abort();
    const s = importing();
    await expect(s.client.collections.importBundle(bundle, { signal: controller.signal })).rejects.toMatchObject({ code: "aborted" });
    expect(s.transport.calls).toEqual([]);
  });
});

describe("answers read where they enter", () => {
  function logged() {
    const transport = createMemoryTransport();
    const lines: Array<[string, Record<string, unknown>]> = [];
    const puts: StoragePutRequest[] = [];
    const client = createLibraryClient({ transport, log: (event, data) => void lines.push([event, data]), put: async (request) => void puts.push(request) });
    return { transport, client, lines, puts };
  }

  // [operation, its call, backend path, an answer it cannot use]
  const unusable: Array<[string, (client: LibraryClient) => Promise<unknown>, string, unknown]> = [
    ["list answering null", (c) => c.list({ scope: "public", sort: "newest" }), "library/items:list", null],
    ["search answering a text", (c) => c.search({ scope: "public", query: "sun" }), "library/items:search", "results"],
    ["listTrash answering an object that is no page", (c) => c.listTrash(), "library/items:listTrash", { items: [] }],
    ["groups.items answering a list", (c) => c.groups.items({ groupId: "g1" }), "library/collections:groupItems", [item("a")]],
    ["collections.list answering a number", (c) => c.collections.list(), "library/collections:listCollections", 3],
    ["counts answering null", (c) => c.counts("public"), "library/items:counts", null],
    ["topTags answering an object", (c) => c.topTags({ scope: "public" }), "library/tags:top", { tag: "sun" }],
    ["settings.get answering a text", (c) => c.settings.get(), "library/settings:get", "adult"],
    ["like answering null", (c) => c.like("a", true), "library/likes:set", null],
    ["downloadUrl answering no web address", (c) => c.downloadUrl("a"), "library/files:downloadUrl", { url: "javascript:alert(1)" }],
    ["createPhrase answering a record without an id", (c) => c.createPhrase({ title: "Q", lines: ["one"] }), "library/items:createPhrase", { kind: "phrase" }],
  ];

  it.each(unusable)("%s fails as unknown and is logged once", async (_name, run, path, answer) => {
    const { transport, client, lines } = logged();
    transport.on(path, () => answer);
    await expect(run(client)).rejects.toMatchObject({ name: "LibraryError", code: "unknown", message: "Something went wrong." });
    expect(lines).toHaveLength(1);
    expect(lines[0][0]).toBe("bad-answer");
    expect(lines[0][1]).toMatchObject({ path });
  });

  it("logs the records of a page that were left out or mended once, by count and field name", async () => {
    const { transport, client, lines } = logged();
    transport.on("library/items:list", () => ({
      page: [item("a"), { title: "no id" }, { ...item("b"), adult: null, tags: "x" }, { ...item("c"), createdAt: "no date" }, null],
      isDone: true,
      continueCursor: "",
    }));
    const answer = await client.list({ scope: "public", sort: "newest" });
    expect(answer.page.map((entry) => entry.id)).toEqual(["a", "b", "c"]);
    expect(lines).toEqual([
      ["bad-records", { path: "library/items:list", leftOut: 2, reasons: ["no id", "not a record"], replaced: ["tags", "adult", "createdAt"] }],
    ]);
    expect(JSON.stringify(lines)).not.toContain("no date");
  });

  it("gives null for an item answer that cannot be shown where the page can go without it", async () => {
    const { transport, client, lines } = logged();
    transport.on("library/items:get", () => ({ title: "no id" }));
    transport.on("library/items:update", () => "done");
    transport.on("library/admin:setAdult", () => null);
    expect(await client.get("x")).toBeNull();
    expect(await client.update({ id: "a", tags: ["sun"] })).toBeNull();
    expect(await client.admin.setAdult("a", ["drugs"])).toBeNull();
    expect(lines.map(([event, data]) => [event, data.path])).toEqual([
      ["bad-records", "library/items:get"],
      ["bad-records", "library/items:update"],
    ]);
  });

  it("sends nothing to a ticket without a storage address, and keeps an upload whose finish answer is no item", async () => {
    const { transport, client, puts } = logged();
    transport.on("library/uploads:begin", () => ({ uploadId: "u1" }));
    transport.on("library/uploads:abort", () => null);
    const file = new File([new Uint8Array(10)], "logo.png", { type: "image/png" });
    await expect(client.upload(file, { kind: "image" })).rejects.toMatchObject({ code: "unknown" });
    expect(puts).toEqual([]);

    transport.on("library/uploads:begin", () => ({ uploadId: "u2", url: "https://storage.test/put/u2" }));
    transport.on("library/uploads:finish", () => ({ done: true }));
    await expect(client.upload(file, { kind: "image" })).rejects.toMatchObject({ code: "unknown" });
    expect(puts.map((request) => request.url)).toEqual(["https://storage.test/put/u2"]);
    expect(transport.callsOf("library/uploads:abort")).toEqual([]);
  });

  it("takes only web addresses as preview and font addresses", async () => {
    const { transport, client } = logged();
    transport.on("library/files:previewUrls", () => ({ a: "https://p/a", b: "javascript:alert(1)", c: "/relative" }));
    transport.on("library/files:fontUrls", () => ({ a: { url: "https://f/a" }, b: { url: "data:font/ttf;base64,AA" } }));
    expect(await client.previewUrls(["a", "b", "c"])).toEqual({ a: "https://p/a" });
    expect(await client.fontUrls(["a", "b"])).toEqual({ a: "https://f/a" });
  });
});
