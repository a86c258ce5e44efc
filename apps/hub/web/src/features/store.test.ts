import { describe, expect, it } from "vitest";
import { recordingLog } from "../lib/log-recorder";
import type { KeyValueStorage } from "../lib/storage";
import { hubSwitches } from "./hub-switches";
import {
  BackendSwitchError,
  OVERRIDES_KEY,
  REMOTE_CACHE_KEY,
  createOverrideStorage,
  createRemoteSource,
  createSwitchCache,
  queryBackendSwitches,
} from "./remote";
import { createFeatureStore, type FeatureSource } from "./store";

const def = (id: string, on = false) => ({ id, title: id, description: "", default: on, stage: "v1" as const });

function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (key) => (key in data ? data[key]! : null),
    setItem: (key, value) => void (data[key] = value),
    removeItem: (key) => void delete data[key],
  };
}

function source(id: string, answers: Array<Record<string, unknown> | Error>): FeatureSource {
  return {
    id,
    load: async () => {
      const next = answers.shift();
      if (next === undefined || next instanceof Error) throw next ?? new Error("no more answers");
      return next;
    },
  };
}

describe("feature definitions", () => {
  it("refuses bad definitions with their codes and keeps the first of a repeated id", () => {
    const { log, records } = recordingLog();
    const store = createFeatureStore({
      definitions: [
        def("hub.ok"),
        { id: "Hub.Bad", title: "x", default: true, stage: "v1" },
        { ...def("hub.ok"), title: "second" },
        { id: "hub.nodefault", title: "x", stage: "v1" },
        { id: "hub.stage", title: "x", default: true, stage: "beta" },
        { id: "hub.notitle", title: " ", default: true, stage: "v1" },
      ],
      allowLocalOverrides: false,
      logger: log,
    });
    expect(store.definitions().map((d) => d.id)).toEqual(["hub.ok"]);
    expect(store.all()[0]!.title).toBe("hub.ok");
    expect(records.map((r) => [r.name, r.data.code])).toEqual([
      ['feature definition refused: "Hub.Bad" is not a feature id (<app>.<feature>, lowercase letters, digits, dashes)', "bad_id"],
      ['feature definition refused: "hub.ok" is defined more than once', "duplicate"],
      ['feature definition refused: "hub.nodefault" default must be a boolean', "bad_default"],
      ['feature definition refused: "hub.stage" stage must be one of v1, hidden, internal', "bad_stage"],
      ['feature definition refused: "hub.notitle" needs a title', "missing_title"],
    ]);
  });

  it("reads an unknown id as off and warns once", () => {
    const { log, names } = recordingLog();
    const store = createFeatureStore({ definitions: [], allowLocalOverrides: false, logger: log });
    expect(store.isOn("hub.nope")).toBe(false);
    expect(store.isOn("hub.nope")).toBe(false);
    expect(names()).toEqual(['unknown feature "hub.nope" read as off']);
  });

  it("turns crash reports off by default in developer builds only", () => {
    const telemetry = (dev: boolean) => hubSwitches(dev).find((d) => d.id === "hub.telemetry")!.default;
    expect([telemetry(false), telemetry(true)]).toEqual([true, false]);
    expect(hubSwitches(false).map((d) => d.id)).toEqual(["hub.ai-chat", "hub.dev-switches-panel", "hub.telemetry", "hub.updates"]);
  });
});

describe("value layers", () => {
  it("stacks default, initial, sources in order, then overrides", async () => {
    const { log, records } = recordingLog();
    const store = createFeatureStore({
      definitions: [def("hub.a"), def("hub.b"), def("hub.c", true), def("hub.d")],
      initialValues: { "hub.a": true, "hub.b": true },
      sources: [source("one", [{ "hub.b": false, "hub.c": false, "hub.d": "yes", "x.unknown": 3 }]), source("two", [{ "hub.b": true }])],
      allowLocalOverrides: true,
      logger: log,
    });
    await expect(store.load()).resolves.toEqual({ loaded: ["one", "two"], failed: [] });
    store.setOverride("hub.c", true);
    expect(store.all().map(({ id, value, origin, sourceId, override }) => ({ id, value, origin, sourceId, override }))).toEqual([
      { id: "hub.a", value: true, origin: "remote", sourceId: "initial", override: null },
      { id: "hub.b", value: true, origin: "remote", sourceId: "two", override: null },
      { id: "hub.c", value: true, origin: "override", sourceId: undefined, override: true },
      { id: "hub.d", value: false, origin: "default", sourceId: undefined, override: null },
    ]);
    expect(records.map((r) => r.name)).toEqual(['feature source "one" sent a non-boolean value for "hub.d"']);
  });

  it("keeps a failed source's values and replaces a successful one's layer whole", async () => {
    const { log, records } = recordingLog();
    const store = createFeatureStore({
      definitions: [def("hub.a"), def("hub.b")],
      sources: [source("backend", [{ "hub.a": true, "hub.b": true }, new Error("offline"), { "hub.b": true }])],
      allowLocalOverrides: false,
      logger: log,
    });
    let notified = 0;
    store.subscribe(() => notified++);
    const version = store.version();
    await store.load();
    await expect(store.load()).resolves.toEqual({ loaded: [], failed: [{ id: "backend", error: "offline" }] });
    expect([store.isOn("hub.a"), store.isOn("hub.b")]).toEqual([true, true]);
    await store.load();
    expect([store.isOn("hub.a"), store.isOn("hub.b")]).toEqual([false, true]);
    expect(notified).toBe(3);
    expect(store.version()).toBe(version + 3);
    expect(records.map((r) => [r.level, r.name, r.data])).toEqual([
      ["error", 'feature source "backend" failed; keeping its previous values', { source: "backend", error: "offline" }],
    ]);
  });

  it("never fails: a source that throws synchronously counts as failed, the others still load", async () => {
    const { log, records } = recordingLog();
    const throwing: FeatureSource = {
      id: "broken",
      load: () => {
        throw new Error("not ready");
      },
    };
    const store = createFeatureStore({
      definitions: [def("hub.a"), def("hub.b")],
      sources: [throwing, source("backend", [{ "hub.b": true }])],
      allowLocalOverrides: false,
      logger: log,
    });
    let notified = 0;
    store.subscribe(() => notified++);
    await expect(store.load()).resolves.toEqual({ loaded: ["backend"], failed: [{ id: "broken", error: "not ready" }] });
    expect([store.isOn("hub.a"), store.isOn("hub.b")]).toEqual([false, true]);
    expect(notified).toBe(1);
    expect(records.map((r) => [r.level, r.name])).toEqual([["error", 'feature source "broken" failed; keeping its previous values']]);
  });

  it("ignores overrides outside developer builds", () => {
    const { log, names } = recordingLog();
    const storage = memoryStorage({ [OVERRIDES_KEY]: '{"hub.a":true}' });
    const store = createFeatureStore({
      definitions: [def("hub.a")],
      allowLocalOverrides: false,
      overrideStorage: createOverrideStorage(() => storage),
      logger: log,
    });
    expect(store.isOn("hub.a")).toBe(false);
    expect(store.setOverride("hub.a", true)).toBe(false);
    expect(store.all()[0]!.override).toBeNull();
    expect(names()).toEqual(["local feature overrides are not allowed in this build"]);
  });

  it("reads, saves and clears overrides in developer builds", () => {
    const { log, names } = recordingLog();
    const storage = memoryStorage({ [OVERRIDES_KEY]: '{"hub.a":true,"hub.gone":true,"hub.b":"x"}' });
    const store = createFeatureStore({
      definitions: [def("hub.a"), def("hub.b", true)],
      allowLocalOverrides: true,
      overrideStorage: createOverrideStorage(() => storage),
      logger: log,
    });
    expect(store.isOn("hub.a")).toBe(true);
    expect(store.setOverride("hub.nope", true)).toBe(false);
    expect(store.setOverride("hub.b", false)).toBe(true);
    expect(JSON.parse(storage.data[OVERRIDES_KEY]!)).toEqual({ "hub.a": true, "hub.b": false });
    expect(store.setOverride("hub.a", null)).toBe(true);
    expect(store.all()[0]!.origin).toBe("default");
    store.clearOverrides();
    expect(storage.data[OVERRIDES_KEY]).toBeUndefined();
    expect(store.isOn("hub.b")).toBe(true);
    expect(names()).toEqual(['cannot override unknown feature "hub.nope"']);
  });

  it.each([
    ["not JSON", "{", /JSON/],
    ["a list", "[true]", /^saved feature overrides are not a JSON object$/],
    ["null", "null", /^saved feature overrides are not a JSON object$/],
  ])("starts without overrides when the saved ones are %s", (_, text, message) => {
    const { log, records } = recordingLog();
    createFeatureStore({
      definitions: [def("hub.a")],
      allowLocalOverrides: true,
      overrideStorage: createOverrideStorage(() => memoryStorage({ [OVERRIDES_KEY]: text })),
      logger: log,
    });
    expect(records).toHaveLength(1);
    expect(records[0]!.name).toBe("saved feature overrides could not be read; starting without overrides");
    expect(String(records[0]!.data.error)).toMatch(message);
  });

  it("runs every listener though one throws", () => {
    const { log, names } = recordingLog();
    const store = createFeatureStore({ definitions: [def("hub.a")], allowLocalOverrides: true, logger: log });
    const seen: string[] = [];
    store.subscribe(() => seen.push("one"));
    store.subscribe(() => {
      throw new Error("boom");
    });
    store.subscribe(() => seen.push("three"));
    store.setOverride("hub.a", true);
    expect(seen).toEqual(["one", "three"]);
    expect(names()).toEqual(["feature listener failed"]);
  });
});

type Answer = { status?: number; body: string } | Error | "hang";

function fakeFetch(answers: Answer[]) {
  const requests: Array<{ url: string; init: RequestInit }> = [];
  const fetch = (async (url: string, init: RequestInit) => {
    requests.push({ url, init });
    const answer = answers.shift() ?? new Error("no answer left");
    if (answer instanceof Error) throw answer;
    if (answer === "hang") {
      return new Promise((_, reject) => init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    }
    return new Response(answer.body, { status: answer.status ?? 200 });
  }) as unknown as typeof globalThis.fetch;
  return { fetch, requests };
}

describe("backend switch query", () => {
  it("sends the exact request", async () => {
    const { fetch, requests } = fakeFetch([{ body: '{"status":"success","value":{"hub.a":true}}' }]);
    const values = await queryBackendSwitches({
      convexUrl: "https://x.convex.cloud//",
      prefixes: ["hub", "lumetto", "hub"],
      getToken: async () => "tok",
      timeoutMs: 1000,
      fetch,
    });
    expect(values).toEqual({ "hub.a": true });
    expect(requests[0]!.url).toBe("https://x.convex.cloud/api/query");
    expect(requests[0]!.init.method).toBe("POST");
    expect(requests[0]!.init.headers).toEqual({ "content-type": "application/json", authorization: "Bearer tok" });
    expect(requests[0]!.init.body).toBe('{"path":"featureSwitches:forPrefixes","args":{"prefixes":["hub","lumetto"]},"format":"json"}');
  });

  it.each<[string, Answer, string]>([
    ["a list as value", { body: '{"status":"success","value":[1]}' }, "the backend's switches are not an object"],
    ["an error without detail", { body: '{"status":"error"}' }, "HTTP 200: no detail"],
    ["an error with detail", { status: 500, body: '{"status":"error","errorMessage":"down"}' }, "HTTP 500: down"],
    ["a body that is not JSON", { status: 502, body: "<html>" }, "HTTP 502 without a JSON body"],
    ["no connection", new TypeError("Failed to fetch"), "Failed to fetch"],
    ["no answer in time", "hang", "no answer in 20 ms"],
  ])("fails on %s", async (_, answer, message) => {
    const { fetch, requests } = fakeFetch([answer]);
    const query = queryBackendSwitches({ convexUrl: "https://x.convex.cloud", prefixes: ["hub"], getToken: async () => { throw new Error("no"); }, timeoutMs: 20, fetch });
    await expect(query).rejects.toThrow(new BackendSwitchError(message));
    expect(requests[0]!.init.headers).toEqual({ "content-type": "application/json" });
  });

  it("allows between 1 and 20 prefixes", async () => {
    const { fetch } = fakeFetch([]);
    const many = Array.from({ length: 21 }, (_, i) => `p${i}`);
    for (const prefixes of [[], many]) {
      await expect(queryBackendSwitches({ convexUrl: "https://x", prefixes, getToken: async () => null, timeoutMs: 5, fetch })).rejects.toThrow(
        "between 1 and 20 prefixes are allowed",
      );
    }
  });
});

describe("remote source and its cache", () => {
  it("falls back to the cache of the same scope only before the first answer", async () => {
    const storage = memoryStorage();
    const cache = createSwitchCache(() => storage, () => 1234);
    cache.write("signed-out", { "hub.a": true });
    cache.write("u1", { "hub.a": false });
    const uses: unknown[] = [];
    let scope = "signed-out";
    const { fetch } = fakeFetch([new TypeError("offline"), new TypeError("offline")]);
    const remote = createRemoteSource({ convexUrl: "https://x", prefixes: ["hub"], getToken: async () => null, getScope: () => scope, cache, onCacheUsed: (use) => uses.push(use), fetch });
    await expect(remote.load()).resolves.toEqual({ "hub.a": true });
    expect(uses).toEqual([{ scope: "signed-out", error: "offline" }]);
    scope = "u1";
    await expect(remote.load()).rejects.toThrow("offline");
  });

  it("never uses another scope's cache and writes each answer under its scope", async () => {
    const storage = memoryStorage();
    const cache = createSwitchCache(() => storage, () => 99);
    cache.write("u1", { "hub.a": true });
    const { fetch } = fakeFetch([new TypeError("offline"), { body: '{"status":"success","value":{"hub.b":true,"hub.c":"x"}}' }]);
    const remote = createRemoteSource({ convexUrl: "https://x", prefixes: ["hub"], getToken: async () => null, getScope: () => "u2", cache, fetch });
    await expect(remote.load()).rejects.toThrow("offline");
    await remote.load();
    expect(JSON.parse(storage.data[REMOTE_CACHE_KEY]!)).toEqual({
      u1: { values: { "hub.a": true }, savedAt: 99 },
      u2: { values: { "hub.b": true }, savedAt: 99 },
    });
  });
});
