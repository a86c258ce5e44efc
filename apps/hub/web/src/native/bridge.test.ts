import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { createNativeBridge, encodeHeaderJson, type NativeBridge } from "./bridge";
import { findIpc, type TessaryIpc } from "./ipc";
import { createFakeIpc, type FakeCall, type FakeHandler } from "./ipc-fake";

// The bridge runs over the private native object. Two implementations of that object stand
// here: the desktop side's own (the user script compiled into the hub, taken from its source and
// run over a stand-in of `fetch`, the point where the native side answers) and the page tests'
// stand-in, which must keep the same contract.

/** What a test drives: the object, the calls the native side received, its answers, its events. */
interface NativeEnd {
  ipc: TessaryIpc;
  calls: FakeCall[];
  handle(command: string, handler: FakeHandler): void;
  answer(command: string, answer: { error: unknown }): void;
  emit(event: string, payload: unknown): void;
}

const SCRIPT_SOURCE = resolve(import.meta.dirname, "../../../../../libs/framework/bridge_protocol.cpp");
const KEY = "0123456789abcdef".repeat(4);
const BASE = "tessary://localhost/ipc/";
// Headers the object adds of its own accord to every request.
const OWN_HEADERS = new Set(["content-type", "x-tessary-invoke-key", "x-tessary-body-length"]);

/** The user script that the desktop side injects, exactly as compiled into the hub. */
function bridgeScript(key: string): string {
  const match = /R"JS\(([\s\S]*?)\)JS"/.exec(readFileSync(SCRIPT_SOURCE, "utf8"));
  if (!match) throw new Error(`no bridge script in ${SCRIPT_SOURCE}`);
  return match[1]!.replace("@KEY@", key);
}

interface WireRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | Uint8Array | ArrayBuffer;
}

type FetchStub = (url: string, init: Omit<WireRequest, "url">) => Promise<Response>;

/** Runs the user script in a stand-in `window`; what it reports goes to `reported`. */
function runScript(fetch: FetchStub, scope: { top?: unknown; origin?: string } = {}) {
  const window: Record<string, unknown> = { location: { origin: scope.origin ?? "tessary://localhost" }, fetch };
  window.top = scope.top ?? window;
  const reported: unknown[] = [];
  const queue = (task: () => void) => {
    try {
      task();
    } catch (error) {
      reported.push(error);
    }
  };
  new Function("window", "queueMicrotask", bridgeScript(KEY))(window, queue);
  return { window, reported };
}

function jsonAnswer(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { "content-type": "application/json" } });
}

/** The desktop side's object over a native side that answers as the command handler does. */
function productEnd(): NativeEnd & { requests: WireRequest[]; reported: unknown[] } {
  const table = new Map<string, FakeHandler>([
    ["plugin:event|listen", (args) => (args as { handler: number }).handler],
    ["plugin:event|unlisten", () => null],
  ]);
  const calls: FakeCall[] = [];
  const requests: WireRequest[] = [];
  const fetch: FetchStub = async (url, init) => {
    requests.push({ url, ...init });
    const command = decodeURIComponent(url.slice(BASE.length));
    const raw = typeof init.body !== "string";
    const call: FakeCall = {
      command,
      args: raw ? new Uint8Array(init.body as ArrayBuffer).slice() : JSON.parse(init.body as string),
      headers: raw ? Object.fromEntries(Object.entries(init.headers).filter(([name]) => !OWN_HEADERS.has(name))) : {},
      raw,
    };
    calls.push(call);
    const handler = table.get(command);
    if (!handler) return jsonAnswer(400, `command ${command} not found`);
    try {
      const value = await handler(call.args, call);
      if (value instanceof Uint8Array || value instanceof ArrayBuffer) {
        return new Response(new Uint8Array(value).slice(), { status: 200, headers: { "content-type": "application/octet-stream" } });
      }
      return jsonAnswer(200, value ?? null);
    } catch (error) {
      const failure = error !== null && typeof error === "object" && "failure" in error ? error.failure : error;
      return jsonAnswer(400, failure instanceof Error ? failure.message : failure);
    }
  };
  const { window, reported } = runScript(fetch);
  const ipc = findIpc(window)!;
  return {
    ipc,
    calls,
    requests,
    reported,
    handle: (command, handler) => table.set(command, handler),
    answer: (command, answer) =>
      table.set(command, () => {
        throw { failure: answer.error };
      }),
    // As the desktop side delivers an event: the payload as a JSON literal.
    emit: (event, payload) => ipc.dispatch(event, JSON.parse(JSON.stringify(payload))),
  };
}

function standInEnd(): NativeEnd {
  const fake = createFakeIpc();
  return { ipc: fake.ipc, calls: fake.calls, handle: fake.handle, answer: fake.answer, emit: fake.emit };
}

const ENDS: Array<[string, () => NativeEnd]> = [
  ["the desktop side's native object", productEnd],
  ["the page tests' stand-in", standInEnd],
];

describe("transfer meta header", () => {
  it.each([
    ["plain ASCII stays as it is", { name: "photo 1.png" }, '{"name":"photo 1.png"}'],
    ["é becomes one escape", { name: "café.png" }, '{"name":"caf\\u00e9.png"}'],
    ["a character outside the basic plane becomes two escapes", { name: "a😀" }, '{"name":"a\\ud83d\\ude00"}'],
    ["DEL is escaped", { name: "a\u007fb" }, '{"name":"a\\u007fb"}'],
    ["JSON's own escapes stay", { name: 'say "hi"\n' }, '{"name":"say \\"hi\\"\\n"}'],
  ])("%s", (_, meta, header) => {
    const text = encodeHeaderJson(meta);
    expect(text).toBe(header);
    expect(text).toMatch(/^[\x20-\x7e]*$/);
    expect(JSON.parse(text)).toEqual(meta);
  });
});

describe.each(ENDS)("commands over %s", (_, makeEnd) => {
  const setup = () => {
    const end = makeEnd();
    return { fake: end, bridge: createNativeBridge(end.ipc) };
  };
  const rect = { x: 1, y: 2, width: 3, height: 4 };
  const table: Array<[string, (bridge: NativeBridge) => Promise<unknown>, string, unknown]> = [
    ["hubInfo", (b) => b.hubInfo(), "hub_info", {}],
    ["authState", (b) => b.authState(), "auth_state", {}],
    ["authSignIn", (b) => b.authSignIn(), "auth_sign_in", {}],
    ["authCancel", (b) => b.authCancel(), "auth_cancel", {}],
    ["authSignOut", (b) => b.authSignOut(), "auth_sign_out", {}],
    ["authAccessToken", (b) => b.authAccessToken(), "auth_access_token", {}],
    ["transferTake", (b) => b.transferTake("h1"), "transfer_take", { handle: "h1" }],
    ["transferStats", (b) => b.transferStats(), "transfer_stats", {}],
    ["fileRead", (b) => b.fileRead("/tmp/a.png"), "file_read", { path: "/tmp/a.png" }],
    ["nativeSurfaceSet", (b) => b.nativeSurfaceSet("lumetto", "lumetto", rect, 2), "native_surface_set", { toolId: "lumetto", surface: "lumetto", rect, scale: 2, covers: [] }],
    [
      "nativeSurfaceSet with covers",
      (b) => b.nativeSurfaceSet("lumetto", "lumetto", rect, 1, [rect]),
      "native_surface_set",
      { toolId: "lumetto", surface: "lumetto", rect, scale: 1, covers: [rect] },
    ],
    ["nativeSurfaceSet without a rect", (b) => b.nativeSurfaceSet("lumetto", "lumetto", null, 1), "native_surface_set", { toolId: "lumetto", surface: "lumetto", rect: null, scale: 1, covers: [] }],
    ["nativeSurfaceStatus", (b) => b.nativeSurfaceStatus("lumetto"), "native_surface_status", { toolId: "lumetto" }],
    ["nativeSurfaceRestart", (b) => b.nativeSurfaceRestart("lumetto"), "native_surface_restart", { toolId: "lumetto" }],
    ["nativeSurfaceExport", (b) => b.nativeSurfaceExport("lumetto"), "native_surface_export", { toolId: "lumetto" }],
    ["closeAnswer", (b) => b.closeAnswer("discard"), "hub_close_answer", { choice: "discard" }],
    [
      "closeWebUnsaved",
      (b) => b.closeWebUnsaved([{ toolId: "scenova", dirty: true, unknown: false, documents: [{ title: "A", path: null }] }]),
      "hub_close_web_unsaved",
      { tools: [{ toolId: "scenova", dirty: true, unknown: false, documents: [{ title: "A", path: null }] }] },
    ],
    ["log with data", (b) => b.log("hub.ready", { tools: ["a"] }), "hub_log", { event: "hub.ready", data: { tools: ["a"] } }],
    ["log without data", (b) => b.log("hub.ready"), "hub_log", { event: "hub.ready", data: {} }],
    ["openExternal", (b) => b.openExternal("https://example.com/"), "open_external", { url: "https://example.com/" }],
    ["toolsState", (b) => b.toolsState(), "tools_state", {}],
    ["toolsInstall", (b) => b.toolsInstall("lumetto"), "tools_install", { toolId: "lumetto" }],
    ["toolsUpdateNow", (b) => b.toolsUpdateNow("lumetto"), "tools_update_now", { toolId: "lumetto" }],
    ["toolsRefresh", (b) => b.toolsRefresh(), "tools_refresh", {}],
    ["telemetrySet", (b) => b.telemetrySet(false), "hub_telemetry_set", { enabled: false }],
    ["hubUpdateState", (b) => b.hubUpdateState(), "hub_update_state", {}],
    ["hubUpdateCheck", (b) => b.hubUpdateCheck(), "hub_update_check", {}],
    ["hubUpdateRestart", (b) => b.hubUpdateRestart(), "hub_update_restart", {}],
  ];

  it.each(table)("%s sends its command with exactly its arguments", async (_, member, command, args) => {
    const { fake, bridge } = setup();
    fake.handle(command, () => ({ answered: command }));
    await member(bridge);
    expect(fake.calls).toEqual([{ command, args, headers: {}, raw: false }]);
  });

  it("hands back the native answer, null and raw bytes included", async () => {
    const { fake, bridge } = setup();
    fake.handle("native_surface_status", () => null);
    fake.handle("transfer_take", () => new Uint8Array([1, 2, 3]));
    fake.handle("tools_state", () => ({ tools: [{ toolId: "lumetto", state: "available" }] }));
    await expect(bridge.nativeSurfaceStatus("lumetto")).resolves.toBeNull();
    const bytes = await bridge.transferTake("h");
    expect(bytes).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(bytes)]).toEqual([1, 2, 3]);
    await expect(bridge.toolsState()).resolves.toEqual({ tools: [{ toolId: "lumetto", state: "available" }] });
  });

  it("rejects with the native failure value unchanged", async () => {
    const { fake, bridge } = setup();
    fake.answer("file_read", { error: "file not found: /x" });
    fake.answer("auth_access_token", { error: { code: 7 } });
    await expect(bridge.fileRead("/x")).rejects.toBe("file not found: /x");
    await expect(bridge.authAccessToken()).rejects.toEqual({ code: 7 });
  });

  it.each([
    ["a Blob", new Blob([new Uint8Array([9, 8, 7])], { type: "image/png" })],
    ["an ArrayBuffer", new Uint8Array([9, 8, 7]).buffer],
    ["a Uint8Array", new Uint8Array([9, 8, 7])],
  ])("transferPut sends %s as the raw body with the meta header", async (_, item) => {
    const { fake, bridge } = setup();
    fake.handle("transfer_put", (args) => ({ handle: "t-1", byteLength: (args as Uint8Array).length }));
    const meta = { name: "Ré.png", mime: "image/png", to: "lumetto", width: 3, height: 1 };
    await expect(bridge.transferPut(item, meta)).resolves.toEqual({ handle: "t-1", byteLength: 3 });
    expect(fake.calls).toHaveLength(1);
    const call = fake.calls[0]!;
    expect(call.raw).toBe(true);
    expect([...(call.args as Uint8Array)]).toEqual([9, 8, 7]);
    expect(call.headers).toEqual({
      "x-tessary-meta": '{"name":"R\\u00e9.png","mime":"image/png","to":"lumetto","width":3,"height":1}',
    });
  });
});

describe.each(ENDS)("events over %s", (_, makeEnd) => {
  const setup = () => {
    const end = makeEnd();
    return { fake: end, bridge: createNativeBridge(end.ipc) };
  };

  it("hands the listener the payload only and removes the subscription on both sides", async () => {
    const { fake, bridge } = setup();
    const seen: unknown[] = [];
    const remove = await bridge.onToolsState((payload) => seen.push(payload));
    expect(fake.calls).toEqual([
      { command: "plugin:event|listen", args: { event: "tools://state", handler: 1 }, headers: {}, raw: false },
    ]);
    fake.emit("tools://state", { tools: [] });
    expect(seen).toEqual([{ tools: [] }]);

    remove();
    remove();
    fake.emit("tools://state", { tools: [{ toolId: "x" }] });
    expect(seen).toHaveLength(1);
    await vi.waitFor(() =>
      expect(fake.calls.filter((call) => call.command === "plugin:event|unlisten")).toEqual([
        { command: "plugin:event|unlisten", args: { event: "tools://state", eventId: 1 }, headers: {}, raw: false },
      ]),
    );
  });

  it("listens to each event under its own name", async () => {
    const { fake, bridge } = setup();
    const members: Array<[keyof NativeBridge, string]> = [
      ["onAuthChanged", "auth://changed"],
      ["onHandoffOpened", "auth://handoff-opened"],
      ["onNativeLayout", "native://layout"],
      ["onNativeStatus", "native://status"],
      ["onNativeTitle", "native://title"],
      ["onNativeKey", "native://key"],
      ["onNativeAttention", "native://attention"],
      ["onClosePrompt", "hub://close-prompt"],
      ["onCloseQuery", "hub://close-query"],
      ["onTransferTaken", "transfer://taken"],
      ["onToolsState", "tools://state"],
      ["onHubUpdateState", "hub-update://state"],
      ["onWebContent", "web://content"],
      ["onFileDrop", "tessary://file-drop"],
    ];
    for (const [member] of members) await (bridge[member] as (l: () => void) => Promise<unknown>)(() => undefined);
    expect(fake.calls.map((call) => (call.args as { event: string }).event)).toEqual(members.map(([, event]) => event));
  });

  it("rejects and keeps no handler when the registration fails", async () => {
    const { fake, bridge } = setup();
    fake.answer("plugin:event|listen", { error: "command plugin:event|listen not allowed" });
    const seen: unknown[] = [];
    await expect(bridge.onAuthChanged((payload) => seen.push(payload))).rejects.toBe("command plugin:event|listen not allowed");
    fake.emit("auth://changed", { status: "signed_out" });
    expect(seen).toEqual([]);
  });

  it("delivers to every handler of an event in registration order, though one throws", async () => {
    const { fake } = setup();
    const order: string[] = [];
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await fake.ipc.listen("e", () => order.push("first"));
    await fake.ipc.listen("e", () => {
      throw new Error("boom");
    });
    await fake.ipc.listen("e", (payload) => order.push(`third ${JSON.stringify(payload)}`));
    await fake.ipc.listen("other", () => order.push("other"));
    fake.emit("e", { n: 1 });
    expect(order).toEqual(["first", 'third {"n":1}']);
    quiet.mockRestore();
  });

  it("maps the main view's file drag-and-drop", async () => {
    const { fake, bridge } = setup();
    const seen: unknown[] = [];
    await bridge.onFileDrop((event) => seen.push(event));
    const at = { x: 10, y: 20 };
    fake.emit("tessary://file-drop", { type: "enter", paths: [], position: at });
    fake.emit("tessary://file-drop", { type: "over", paths: [], position: at });
    fake.emit("tessary://file-drop", { type: "leave", paths: [], position: at });
    fake.emit("tessary://file-drop", { type: "drop", paths: ["/home/u/a.png", "/home/u/b c.jpg"], position: at });
    fake.emit("tessary://file-drop", { type: "cancel", paths: [], position: at });
    expect(seen).toEqual([
      { type: "hover" },
      { type: "hover" },
      { type: "leave" },
      { type: "drop", paths: ["/home/u/a.png", "/home/u/b c.jpg"] },
    ]);
  });
});

describe("the desktop side's native object on the wire", () => {
  it("posts JSON arguments with the invoke key to the command's address", async () => {
    const end = productEnd();
    end.handle("plugin:event|listen", () => 7);
    await expect(end.ipc.invoke("plugin:event|listen", { event: "a", handler: 7 })).resolves.toBe(7);
    await end.ipc.invoke("hub_info").catch(() => undefined);
    expect(end.requests).toEqual([
      {
        url: "tessary://localhost/ipc/plugin%3Aevent%7Clisten",
        method: "POST",
        headers: { "content-type": "application/json", "x-tessary-invoke-key": KEY },
        body: '{"event":"a","handler":7}',
      },
      { url: `${BASE}hub_info`, method: "POST", headers: { "content-type": "application/json", "x-tessary-invoke-key": KEY }, body: "{}" },
    ]);
  });

  it("posts raw bytes with their length and the caller's headers, names in lower case", async () => {
    const end = productEnd();
    end.handle("transfer_put", () => ({ handle: "xfer-1", byteLength: 3 }));
    await end.ipc.invoke("transfer_put", new Uint8Array([1, 2, 3]), { headers: { "X-Tessary-Meta": '{"name":"a"}' } });
    const [request] = end.requests;
    expect(request!.headers).toEqual({
      "x-tessary-meta": '{"name":"a"}',
      "content-type": "application/octet-stream",
      "x-tessary-body-length": "3",
      "x-tessary-invoke-key": KEY,
    });
    expect([...new Uint8Array(request!.body as Uint8Array)]).toEqual([1, 2, 3]);
  });

  it.each([
    ["a JSON answer", () => jsonAnswer(200, { a: 1 }), { resolves: { a: 1 } }],
    ["a JSON null", () => jsonAnswer(200, null), { resolves: null }],
    ["a failure text", () => jsonAnswer(400, "unknown transfer handle: x"), { rejects: "unknown transfer handle: x" }],
    ["a failure value", () => jsonAnswer(403, { code: 7 }), { rejects: { code: 7 } }],
    ["a failure that is not JSON", () => new Response("gateway gone", { status: 502 }), { rejects: "gateway gone" }],
    ["a failed load", () => Promise.reject(new TypeError("Load failed")), { rejects: "Load failed" }],
  ])("hands back %s as it came", async (_, respond, outcome) => {
    const { window } = runScript(async () => respond());
    const invoked = findIpc(window)!.invoke("hub_info");
    if ("resolves" in outcome) await expect(invoked).resolves.toEqual(outcome.resolves);
    else await expect(invoked).rejects.toEqual(outcome.rejects);
  });

  it("hands back raw answers as an ArrayBuffer", async () => {
    const { window } = runScript(
      async () => new Response(new Uint8Array([4, 5]), { status: 200, headers: { "content-type": "application/octet-stream" } }),
    );
    const bytes = await findIpc(window)!.invoke("transfer_take", { handle: "h" });
    expect(bytes).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(bytes as ArrayBuffer)]).toEqual([4, 5]);
  });

  it("reports a throwing handler without stopping the others", async () => {
    const end = productEnd();
    const order: string[] = [];
    await end.ipc.listen("e", () => order.push("first"));
    await end.ipc.listen("e", () => {
      throw new Error("boom");
    });
    await end.ipc.listen("e", () => order.push("third"));
    end.emit("e", {});
    expect(order).toEqual(["first", "third"]);
    expect(end.reported).toEqual([new Error("boom")]);
  });

  it("drops a handler at once on unlisten, whatever the native side answers", async () => {
    const end = productEnd();
    const seen: unknown[] = [];
    const id = await end.ipc.listen("e", (payload) => seen.push(payload));
    end.answer("plugin:event|unlisten", { error: "gone" });
    const removed = end.ipc.unlisten("e", id);
    end.emit("e", 1);
    await expect(removed).rejects.toBe("gone");
    expect(seen).toEqual([]);
  });

  it("installs itself only in our own top frame, once, out of reach of the page", async () => {
    const never: FetchStub = async () => jsonAnswer(200, null);
    expect(findIpc(runScript(never, { top: {} }).window)).toBeNull();
    expect(findIpc(runScript(never, { origin: "https://app.example.com" }).window)).toBeNull();

    const { window } = runScript(never);
    const first = findIpc(window);
    new Function("window", "queueMicrotask", bridgeScript("f".repeat(64)))(window, () => undefined);
    expect(findIpc(window)).toBe(first);
    const descriptor = Object.getOwnPropertyDescriptor(window, "__TESSARY_IPC__")!;
    expect([descriptor.writable, descriptor.configurable, descriptor.enumerable, Object.isFrozen(descriptor.value)]).toEqual([
      false,
      false,
      false,
      true,
    ]);
    expect(Object.keys(descriptor.value).sort()).toEqual(["dispatch", "invoke", "listen", "unlisten"]);
    // The key lives in the script's closure only: no member's text and no property shows it.
    for (const member of Object.values(descriptor.value as Record<string, unknown>)) expect(String(member)).not.toContain(KEY);
    for (const value of Object.values(window)) if (typeof value === "string") expect(value).not.toContain(KEY);
  });
});

// Delivery in order past a throwing handler runs over both objects above ("events over ...").
describe("the page tests' stand-in", () => {
  it("holds calls until released", async () => {
    const fake = createFakeIpc();
    fake.answer("hub_info", { hold: true });
    const first = fake.ipc.invoke("hub_info");
    expect(fake.held("hub_info")).toBe(1);
    expect(fake.release("hub_info", { value: { version: "1" } })).toBe(1);
    await expect(first).resolves.toEqual({ version: "1" });
    await expect(fake.ipc.invoke("hub_info")).resolves.toEqual({ version: "1" });
  });
});
