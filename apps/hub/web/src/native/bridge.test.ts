import { describe, expect, it, vi } from "vitest";
import { createNativeBridge, encodeHeaderJson, type NativeBridge } from "./bridge";
import { createFakeIpc } from "./ipc-fake";

function setup() {
  const fake = createFakeIpc();
  return { fake, bridge: createNativeBridge(fake.ipc) };
}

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

describe("commands", () => {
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
    ["nativeSurfaceSet", (b) => b.nativeSurfaceSet("lumetto", "lumetto", rect, 2), "native_surface_set", { toolId: "lumetto", surface: "lumetto", rect, scale: 2 }],
    ["nativeSurfaceSet without a rect", (b) => b.nativeSurfaceSet("lumetto", "lumetto", null, 1), "native_surface_set", { toolId: "lumetto", surface: "lumetto", rect: null, scale: 1 }],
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

describe("events", () => {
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
    expect(fake.listeners("tools://state")).toBe(0);
    fake.emit("tools://state", { tools: [{ toolId: "x" }] });
    expect(seen).toHaveLength(1);
    expect(fake.calls.filter((call) => call.command === "plugin:event|unlisten")).toEqual([
      { command: "plugin:event|unlisten", args: { event: "tools://state", eventId: 1 }, headers: {}, raw: false },
    ]);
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
    await expect(bridge.onAuthChanged(() => undefined)).rejects.toBe("command plugin:event|listen not allowed");
    expect(fake.listeners("auth://changed")).toBe(0);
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

describe("fake native object", () => {
  it("delivers to every handler in registration order though one throws", async () => {
    const fake = createFakeIpc();
    const order: string[] = [];
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await fake.ipc.listen("e", () => order.push("first"));
    await fake.ipc.listen("e", () => {
      throw new Error("boom");
    });
    await fake.ipc.listen("e", (payload) => order.push(`third ${JSON.stringify(payload)}`));
    fake.emit("e", { n: 1 });
    expect(order).toEqual(["first", 'third {"n":1}']);
    quiet.mockRestore();
  });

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
