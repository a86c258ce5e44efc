import { ConvexError } from "convex/values";
import { describe, expect, it, vi } from "vitest";
import { createLibraryClient } from "./client";
import { createMemoryTransport, sampleItem } from "./memory-transport";
import { createResultPager, type PagerQuery } from "./pager";
import type { ItemPage, LibraryItem } from "./types";

function item(id: string, extra: Partial<LibraryItem> = {}): LibraryItem {
  return sampleItem({ id, ...extra });
}

const LIST: PagerQuery = { mode: "list", scope: "public", sort: "newest" };

/** A backend whose page answers the test releases one by one. */
function backend() {
  const transport = createMemoryTransport();
  // An answer is whatever the backend sends, a page or not.
  const pending: Array<{ args: Record<string, unknown>; answer(page: ItemPage<LibraryItem> | unknown): void; fail(error: unknown): void }> = [];
  const held = () =>
    new Promise((resolve, reject) => {
      pending.push({ args: {}, answer: resolve, fail: reject });
    });
  for (const path of ["library/items:list", "library/items:search", "library/collections:groupItems", "library/items:listTrash"]) {
    transport.on(path, (args) => {
      const promise = held();
      pending[pending.length - 1].args = args;
      return promise;
    });
  }
  transport.on("library/files:previewUrls", ({ ids }) => Object.fromEntries((ids as string[]).map((id) => [id, `https://p/${id}`])));
  const client = createLibraryClient({ transport });
  const pager = createResultPager(client, 60);
  const next = async () => {
    await vi.waitFor(() => expect(pending.length).toBeGreaterThan(0));
    return pending.shift()!;
  };
  return { transport, client, pager, pending, next };
}

const ids = (pager: { getState(): { items: readonly LibraryItem[] } }) => pager.getState().items.map((entry) => entry.id);

describe("result pager", () => {
  it("asks each mode's page source with the cursor and page size", async () => {
    const cases: Array<[PagerQuery, string, Record<string, unknown>]> = [
      [{ mode: "list", scope: "private", sort: "name", kind: "font", tag: "retro" }, "library/items:list", { scope: "private", sort: "name", kind: "font", tag: "retro" }],
      [{ mode: "search", scope: "public", query: "sun", kind: "print" }, "library/items:search", { scope: "public", query: "sun", kind: "print" }],
      [{ mode: "group", groupId: "g1" }, "library/collections:groupItems", { id: "g1" }],
      [{ mode: "trash" }, "library/items:listTrash", {}],
    ];
    for (const [query, path, args] of cases) {
      const { pager, transport, next } = backend();
      pager.reset(query);
      (await next()).answer({ page: [item("a")], isDone: false, continueCursor: "c1" });
      await vi.waitFor(() => expect(pager.getState().status).toBe("ready"));
      pager.loadMore();
      await next();
      expect(transport.callsOf(path).map((call) => call.args), path).toEqual([
        { ...args, paginationOpts: { numItems: 60, cursor: null } },
        { ...args, paginationOpts: { numItems: 60, cursor: "c1" } },
      ]);
    }
  });

  it("appends pages, tracks the end and the cap, and asks for the previews of ready items", async () => {
    const { pager, transport, next } = backend();
    expect(pager.getState()).toMatchObject({ status: "loading", items: [] });
    pager.reset(LIST);
    (await next()).answer({ page: [item("a"), item("b", { previewState: "pending" })], isDone: false, continueCursor: "c1" });
    await vi.waitFor(() => expect(pager.getState().previewVersion).toBe(1));
    expect(pager.getState()).toMatchObject({ status: "ready", isDone: false, capped: false, loadingMore: false });
    expect(pager.previewOf("a")).toBe("https://p/a");
    expect(transport.callsOf("library/files:previewUrls").map((call) => call.args)).toEqual([{ ids: ["a"] }]);

    pager.loadMore();
    expect(pager.getState().loadingMore).toBe(true);
    pager.loadMore(); // ignored while one is in flight
    (await next()).answer({ page: [item("c")], isDone: true, continueCursor: "c2", capped: true });
    await vi.waitFor(() => expect(pager.getState().previewVersion).toBe(2));
    expect(ids(pager)).toEqual(["a", "b", "c"]);
    expect(pager.getState()).toMatchObject({ isDone: true, capped: true, loadingMore: false });
    pager.loadMore(); // ignored after the last page
    expect(transport.callsOf("library/items:list")).toHaveLength(2);
  });

  it("drops answers of an older generation", async () => {
    const { pager, next } = backend();
    const seen: Array<{ ids: string[]; error: unknown; isDone: boolean }> = [];
    pager.subscribe(() => seen.push({ ids: ids(pager), error: pager.getState().error, isDone: pager.getState().isDone }));
    pager.reset(LIST);
    const stale = await next();
    pager.reset({ ...LIST, sort: "oldest" });
    const fresh = await next();
    fresh.answer({ page: [item("new")], isDone: true, continueCursor: "" });
    await vi.waitFor(() => expect(pager.getState().status).toBe("ready"));
    stale.answer({ page: [item("old")], isDone: false, continueCursor: "x" });
    stale.fail(new Error("late"));
    // A later generation's answer takes the same way through the client as the stale one, which
    // started first: once it shows, the stale answer has been handled (and dropped).
    pager.reset({ ...LIST, sort: "name" });
    (await next()).answer({ page: [item("later")], isDone: true, continueCursor: "" });
    await vi.waitFor(() => expect(ids(pager)).toEqual(["later"]));
    const afterFresh = seen.slice(seen.findIndex((state) => state.ids.includes("new")));
    expect(afterFresh.every((state) => !state.ids.includes("old") && state.error === null)).toBe(true);
    expect(afterFresh[0]).toMatchObject({ ids: ["new"], isDone: true });
  });

  it("keeps the items after a failed later page and retries it with the same cursor", async () => {
    const { pager, transport, next } = backend();
    pager.reset(LIST);
    (await next()).answer({ page: [item("a")], isDone: false, continueCursor: "c1" });
    await vi.waitFor(() => expect(pager.getState().status).toBe("ready"));
    pager.loadMore();
    (await next()).fail(new ConvexError({ code: "rate_limit" }));
    await vi.waitFor(() => expect(pager.getState().error?.code).toBe("rate_limited"));
    expect(pager.getState()).toMatchObject({ status: "ready", loadingMore: false });
    expect(ids(pager)).toEqual(["a"]);

    pager.retry();
    expect(pager.getState().error).toBeNull();
    (await next()).answer({ page: [item("b")], isDone: true, continueCursor: "c2" });
    await vi.waitFor(() => expect(ids(pager)).toEqual(["a", "b"]));
    const cursors = transport.callsOf("library/items:list").map((call) => (call.args.paginationOpts as { cursor: unknown }).cursor);
    expect(cursors).toEqual([null, "c1", "c1"]);
  });

  it("starts over from an empty list after a failed first page", async () => {
    const { pager, transport, next } = backend();
    pager.reset(LIST);
    (await next()).fail(new Error("WebSocket closed"));
    await vi.waitFor(() => expect(pager.getState().status).toBe("error"));
    expect(pager.getState().error).toMatchObject({ code: "network", message: "The library could not be reached." });
    pager.retry();
    expect(pager.getState()).toMatchObject({ status: "loading", error: null, items: [] });
    (await next()).answer({ page: [item("a")], isDone: true, continueCursor: "" });
    await vi.waitFor(() => expect(pager.getState().status).toBe("ready"));
    expect(transport.callsOf("library/items:list")).toHaveLength(2);
  });

  it("shows a first page that is no page as the first page's error, from which retry starts over", async () => {
    for (const answer of [null, undefined, "page", 42, [item("a")], { items: [item("a")] }, { page: "a", isDone: true }]) {
      const { pager, next } = backend();
      pager.reset(LIST);
      (await next()).answer(answer);
      await vi.waitFor(() => expect(pager.getState().status, JSON.stringify(answer)).toBe("error"));
      expect(pager.getState()).toMatchObject({ items: [], loadingMore: false, error: { code: "unknown", message: "Something went wrong." } });
      pager.retry();
      (await next()).answer({ page: [item("a")], isDone: true, continueCursor: "" });
      await vi.waitFor(() => expect(ids(pager)).toEqual(["a"]));
      expect(pager.getState()).toMatchObject({ status: "ready", error: null });
    }
  });

  it("keeps the items when a later page is no page, and retries that page", async () => {
    const { pager, transport, next } = backend();
    pager.reset(LIST);
    (await next()).answer({ page: [item("a")], isDone: false, continueCursor: "c1" });
    await vi.waitFor(() => expect(pager.getState().status).toBe("ready"));
    pager.loadMore();
    (await next()).answer(null);
    await vi.waitFor(() => expect(pager.getState().error?.code).toBe("unknown"));
    expect(pager.getState()).toMatchObject({ status: "ready", loadingMore: false, isDone: false });
    expect(ids(pager)).toEqual(["a"]);
    pager.retry();
    (await next()).answer({ page: [item("b")], isDone: true, continueCursor: "" });
    await vi.waitFor(() => expect(ids(pager)).toEqual(["a", "b"]));
    const cursors = transport.callsOf("library/items:list").map((call) => (call.args.paginationOpts as { cursor: unknown }).cursor);
    expect(cursors).toEqual([null, "c1", "c1"]);
  });

  it("shows the records of a page that can be shown, each once, and stops where no cursor goes on", async () => {
    const { pager, transport, next } = backend();
    pager.reset(LIST);
    (await next()).answer({ page: [item("a"), { id: "bad", kind: "image", adult: null, tags: "x", createdAt: "no date" }, { title: "no id" }], isDone: false, continueCursor: "c1" });
    await vi.waitFor(() => expect(ids(pager)).toEqual(["a", "bad"]));
    expect(pager.getState().items[1]).toMatchObject({ adult: [], tags: [] });
    pager.loadMore();
    // A later page that brings a loaded item again, and no cursor to go on with.
    (await next()).answer({ page: [item("a", { title: "again" }), item("c")], isDone: false, continueCursor: null });
    await vi.waitFor(() => expect(ids(pager)).toEqual(["a", "bad", "c"]));
    expect(pager.getState().items[0].title).toBe("a");
    expect(pager.getState().isDone).toBe(true);
    pager.loadMore();
    expect(transport.callsOf("library/items:list")).toHaveLength(2);
  });

  it("fetches nothing without a query", async () => {
    const { pager, transport } = backend();
    pager.reset(null);
    pager.loadMore();
    pager.retry();
    expect(pager.getState()).toMatchObject({ status: "loading", isDone: true });
    expect(transport.calls).toEqual([]);
  });

  it("patches, removes and puts back items where they were", async () => {
    const { pager, next } = backend();
    pager.reset(LIST);
    (await next()).answer({ page: ["a", "b", "c", "d"].map((id) => item(id)), isDone: true, continueCursor: "" });
    await vi.waitFor(() => expect(ids(pager)).toHaveLength(4));

    pager.updateItem("b", { likeCount: 3 });
    pager.updateItem("b", (current) => ({ likeCount: current.likeCount + 1, likedByMe: true }));
    pager.updateItem("zz", { title: "nothing happens" });
    expect(pager.getState().items[1]).toMatchObject({ likeCount: 4, likedByMe: true });

    const b = pager.getState().items[1];
    const spot = pager.spotOf("b")!;
    expect(spot).toMatchObject({ index: 1, beforeId: "c" });
    pager.removeItem("b");
    pager.putBack(b, spot);
    expect(ids(pager)).toEqual(["a", "b", "c", "d"]);
    pager.putBack(b, spot); // already loaded
    expect(ids(pager)).toEqual(["a", "b", "c", "d"]);

    // The next neighbour went meanwhile: the old index; a shorter list: the end.
    const c = pager.getState().items[2];
    const spotC = pager.spotOf("c")!;
    pager.removeItem("c");
    pager.removeItem("d");
    pager.putBack(c, spotC);
    expect(ids(pager)).toEqual(["a", "b", "c"]);
    const spotA = pager.spotOf("a")!;
    const a = pager.getState().items[0];
    pager.removeItem("a");
    pager.removeItem("b");
    pager.removeItem("c");
    pager.putBack(a, spotA);
    expect(ids(pager)).toEqual(["a"]);
    expect(pager.spotOf("missing")).toBeNull();
  });

  it("does not put back after a reset", async () => {
    const { pager, next } = backend();
    pager.reset(LIST);
    (await next()).answer({ page: [item("a"), item("b")], isDone: true, continueCursor: "" });
    await vi.waitFor(() => expect(ids(pager)).toHaveLength(2));
    const a = pager.getState().items[0];
    const spot = pager.spotOf("a")!;
    pager.removeItem("a");
    pager.reset(LIST);
    (await next()).answer({ page: [item("b")], isDone: true, continueCursor: "" });
    await vi.waitFor(() => expect(pager.getState().status).toBe("ready"));
    pager.putBack(a, spot);
    expect(ids(pager)).toEqual(["b"]);
  });

  it("raises the preview version only when an address changed, and keeps addresses across resets", async () => {
    const { pager, transport, next } = backend();
    pager.reset(LIST);
    (await next()).answer({ page: [item("a")], isDone: true, continueCursor: "" });
    await vi.waitFor(() => expect(pager.getState().previewVersion).toBe(1));
    pager.reset(LIST);
    (await next()).answer({ page: [item("a")], isDone: true, continueCursor: "" });
    await vi.waitFor(() => expect(transport.callsOf("library/files:previewUrls")).toHaveLength(1));
    expect(pager.previewOf("a")).toBe("https://p/a");
    expect(pager.getState().previewVersion).toBe(1);
  });
});
