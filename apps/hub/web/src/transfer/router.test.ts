import { describe, expect, it } from "vitest";
import { createFeatureStore } from "../features/store";
import { recordingLog } from "../lib/log-recorder";
import { createNativeBridge } from "../native/bridge";
import { createFakeIpc } from "../native/ipc-fake";
import { TOOL_MODULES } from "../tool-modules";
import { featureDefinitionsOf } from "../tools/contract";
import { createToolRegistry } from "../tools/registry";
import { createToolTransfers, documentFormat, formatBytes, formatElapsed, formatReceipt, mimeMatches, mimeOfPath, type OutgoingItem } from "./router";

function setup(options: { native?: boolean } = {}) {
  const recorder = recordingLog();
  const features = createFeatureStore({ definitions: featureDefinitionsOf(TOOL_MODULES), allowLocalOverrides: true, logger: recorder.log });
  const table = [...TOOL_MODULES, { id: "broken" }];
  const registry = createToolRegistry(table, features, recorder.log);
  const fake = createFakeIpc();
  const opened: string[] = [];
  let tick = 0;
  let id = 0;
  const transfers = createToolTransfers({
    registry,
    bridge: options.native === false ? null : createNativeBridge(fake.ipc),
    openTool: (toolId) => opened.push(toolId),
    log: recorder.log,
    clock: () => (tick += 1.25),
    now: () => 1_700_000_000_000,
    uuid: () => `uuid-${++id}`,
  });
  return { ...recorder, features, transfers, fake, opened };
}

const png = (bytes = 3): OutgoingItem => ({ kind: "image", name: "é.png", mime: "image/png", blob: new Blob([new Uint8Array(bytes)], { type: "image/png" }), width: 4, height: 2 });

describe("sending", () => {
  it.each<[string, string, string, unknown, string, string]>([
    ["to itself, even for an unknown tool", "nope", "nope", png(), "same_tool", "An item cannot be sent to the tool it comes from."],
    ["to an unknown tool", "library", "nope", png(), "unknown_tool", 'There is no tool "nope".'],
    ["to a refused module", "library", "broken", png(), "unknown_tool", 'There is no tool "broken".'],
    ["to a switched-off tool", "library", "brennic", png(), "tool_disabled", 'The tool "brennic" is switched off.'],
    ["an item without bytes", "library", "scenova", { kind: "image", name: "a", mime: "image/png", blob: "x" }, "invalid_item", "The item has no file data."],
    ["a document", "library", "scenova", { ...png(), kind: "document" }, "not_accepted", 'The tool "scenova" does not accept this kind of file.'],
    ["a gif", "library", "scenova", { ...png(), mime: "image/gif" }, "not_accepted", 'The tool "scenova" does not accept this kind of file.'],
  ])("refuses sending %s", async (_, from, to, item, reason, message) => {
    const { transfers, records, opened } = setup();
    const result = await transfers.send(from, to, item as OutgoingItem);
    expect(result).toEqual({ ok: false, reason, message, from, to, elapsedMs: 1.25 });
    expect(records.filter((r) => r.name === "transfer.refused").map((r) => r.data)).toEqual([{ from, to, reason, elapsedMs: 1.25 }]);
    expect(opened).toEqual([]);
    expect(transfers.inbox(to)).toEqual([]);
  });

  it("files an accepted item, tells the listeners, opens the tab and logs", async () => {
    const { transfers, records, opened } = setup();
    const seen: string[] = [];
    transfers.subscribe("scenova", () => {
      throw new Error("listener broke");
    });
    transfers.subscribe("scenova", (item) => seen.push(item.id));
    const result = await transfers.send("library", "scenova", png(5));
    expect(result).toEqual({ ok: true, itemId: "uuid-1", from: "library", to: "scenova", byteLength: 5, elapsedMs: 1.25 });
    expect(seen).toEqual(["uuid-1"]);
    expect(opened).toEqual(["scenova"]);
    const inbox = transfers.inbox("scenova");
    expect(inbox).toMatchObject([{ id: "uuid-1", from: "library", to: "scenova", createdAt: 1_700_000_000_000, byteLength: 5, name: "é.png" }]);
    expect(records.filter((r) => r.name !== "tool module refused").map((r) => [r.level, r.name, r.data])).toEqual([
      ["error", "transfer listener failed", { toolId: "scenova", error: "listener broke" }],
      ["event", "transfer", { from: "library", to: "scenova", itemId: "uuid-1", kind: "image", mime: "image/png", byteLength: 5, native: false, elapsedMs: 1.25 }],
    ]);
    expect(transfers.take("scenova", "uuid-1")?.id).toBe("uuid-1");
    expect(transfers.take("scenova", "uuid-1")).toBeUndefined();
  });

  it("hands a native target's bytes to the hub first", async () => {
    const { transfers, fake } = setup();
    fake.handle("transfer_put", () => ({ handle: "h-7", byteLength: 3 }));
    const result = await transfers.send("scenova", "lumetto", png());
    expect(result).toMatchObject({ ok: true, nativeHandle: "h-7" });
    expect(transfers.inbox("lumetto")[0]!.nativeHandle).toBe("h-7");
    expect(fake.calls[0]!.headers).toEqual({ "x-tessary-meta": '{"name":"\\u00e9.png","mime":"image/png","to":"lumetto","width":4,"height":2}' });
  });

  it("refuses a native target when the hub fails or there is no bridge", async () => {
    const failing = setup();
    failing.fake.answer("transfer_put", { error: "transfer store full" });
    await expect(failing.transfers.send("scenova", "lumetto", png())).resolves.toMatchObject({ ok: false, reason: "native_failed", message: 'The tool "lumetto" could not receive the file.' });
    expect(failing.records.find((r) => r.name === "transfer.refused")!.data.detail).toBe("transfer store full");
    const without = setup({ native: false });
    await without.transfers.send("scenova", "lumetto", png());
    expect(without.records.find((r) => r.name === "transfer.refused")!.data.detail).toBe("no native bridge");
  });

  it("lists the enabled targets that accept an item", () => {
    const { transfers, features } = setup();
    features.setOverride("glyphane.tool", false);
    expect(transfers.targets("scenova", { kind: "image", mime: "image/webp" }).map((t) => t.id)).toEqual(["lumetto", "library"]);
    expect(transfers.targets("scenova", { kind: "document", mime: "application/pdf" })).toEqual([]);
  });
});

describe("matching and formats", () => {
  it.each([
    ["*/*", "text/plain", true],
    ["image/PNG", "image/png", true],
    ["image/*", "image/webp", true],
    ["image/*", "image", false],
    ["image/png", "image/png; q=1", false],
    ["*/png", "image/png", false],
  ])("pattern %s against %s", (pattern, mime, matches) => {
    expect(mimeMatches(pattern, mime)).toBe(matches);
  });

  it.each([
    ["report.PDF", "application/pdf", "pdf"],
    ["report.", "application/pdf", ""],
    [".env", "text/plain", "plain"],
    ["data", "application/octet-stream", "octet-stream"],
    ["data", "text/plain;charset=utf-8", "plain"],
    ["data", "binary", "bin"],
  ])("the document %s of type %s has the format %j", (name, mime, format) => {
    expect(documentFormat(name, mime)).toBe(format);
  });

  it.each([
    ["/home/u/photo.JPG", "image/jpeg"],
    ["C:\\fonts\\a.woff2", "font/woff2"],
    ["/home/u/.png", ""],
    ["/home/u.d/README", ""],
    ["/x/archive.tar.gz", ""],
  ])("a file read from %s is typed %j", (path, mime) => {
    expect(mimeOfPath(path)).toBe(mime);
  });

  it.each<[number, string]>([
    [999, "999 B"],
    [1000, "1.0 KB"],
    [123456, "123 KB"],
    [5300000, "5.3 MB"],
    [999999, "1000 KB"],
    [2000000000000, "2000 GB"],
    [-1, "unknown size"],
    [Number.NaN, "unknown size"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each<[number, string]>([
    [0, "0 ms"],
    [12.5, "13 ms"],
    [999.6, "1000 ms"],
    [1500, "1.5 s"],
    [-3, "unknown time"],
    [Number.POSITIVE_INFINITY, "unknown time"],
  ])("%d ms read %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it("joins a receipt with a middle dot", () => {
    expect(formatReceipt({ bytes: 5300000, elapsedMs: 1500 })).toBe("5.3 MB \u00b7 1.5 s");
  });
});
