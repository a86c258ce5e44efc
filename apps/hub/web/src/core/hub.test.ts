import { afterEach, describe, expect, it, vi } from "vitest";
import { createSwitchCache } from "../features/remote";
import type { KeyValueStorage } from "../lib/storage";
import { createNativeBridge } from "../native/bridge";
import { createFakeIpc, type FakeAnswer, type FakeIpc } from "../native/ipc-fake";
import { TOOL_MODULES } from "../tool-modules";
import { createHubCore, type HubCore, type HubCoreSettings } from "./hub";

const INFO = { version: "0.1.7", channel: "stable", platform: "linux", convexUrl: null, authConfigured: true };

function answers(): Record<string, FakeAnswer> {
  return {
    hub_info: { value: INFO },
    hub_log: { value: null },
    auth_state: { value: { status: "signed_out" } },
    tools_state: { value: { tools: [] } },
    hub_update_state: { value: { enabled: false, disabledReason: "dev build", state: "idle", version: null } },
    native_surface_status: { value: null },
  };
}

const hubs: HubCore[] = [];
afterEach(() => {
  for (const hub of hubs.splice(0)) hub.dispose();
});

function makeHub(overrides: Record<string, FakeAnswer> = {}, settings: Partial<HubCoreSettings> = {}) {
  const fake = createFakeIpc();
  for (const [command, answer] of Object.entries({ ...answers(), ...overrides })) fake.answer(command, answer);
  const hub = createHubCore({ bridge: createNativeBridge(fake.ipc), modules: TOOL_MODULES, allowLocalOverrides: false, ...settings });
  hubs.push(hub);
  return { fake, hub, logs: () => logsOf(fake) };
}

function logsOf(fake: FakeIpc): Array<{ event: string; data: Record<string, unknown> }> {
  return fake.calls.filter((call) => call.command === "hub_log").map((call) => call.args as { event: string; data: Record<string, unknown> });
}

/** Waits (within a time limit) until the hub listens to a native event. */
async function listening(fake: FakeIpc, event: string): Promise<void> {
  await vi.waitFor(() => expect(fake.listeners(event)).toBeGreaterThan(0));
}

describe("start-up", () => {
  it("logs hub.ready with the enabled tools in order", async () => {
    const { hub, logs, fake } = makeHub();
    await hub.init();
    const ready = logs().find((line) => line.event === "hub.ready")!;
    expect(ready.data).toMatchObject({ tools: ["scenova", "lumetto", "glyphane", "library"], refused: [], version: "0.1.7" });
    expect(typeof ready.data.elapsedMs).toBe("number");
    expect(hub.info()).toEqual(INFO);
    expect(fake.calls.some((call) => call.command === "native_surface_status" && (call.args as { toolId: string }).toolId === "lumetto")).toBe(true);
  });

  it("comes up without hub info and logs why", async () => {
    const { hub, logs } = makeHub({ hub_info: { error: "info broke" } });
    await hub.init();
    expect(hub.info()).toBeNull();
    expect(logs().map((line) => [line.event, line.data.message, line.data.error]).filter(([event]) => event === "log.error")).toEqual([
      ["log.error", "hub_info failed", "info broke"],
    ]);
    expect(logs().some((line) => line.event === "hub.ready")).toBe(true);
  });

  it("takes a tools-state event that arrives before the first answer", async () => {
    const { hub, fake } = makeHub({ tools_state: { hold: true } });
    const init = hub.init();
    await vi.waitFor(() => expect(fake.held("tools_state")).toBe(1));
    await listening(fake, "tools://state");
    fake.emit("tools://state", { tools: [{ toolId: "lumetto", state: "installing" }] });
    fake.release("tools_state", { value: { tools: [{ toolId: "lumetto", state: "available" }] } });
    await init;
    expect(hub.tools.report("lumetto")?.state).toBe("installing");
  });

  it("keeps a native status event that arrives during init", async () => {
    const { hub, fake } = makeHub({ native_surface_status: { hold: true } });
    const init = hub.init();
    await vi.waitFor(() => expect(fake.held("native_surface_status")).toBe(1));
    await listening(fake, "native://status");
    fake.emit("native://status", { toolId: "lumetto", status: "crashed", reason: "signal 11" });
    fake.release("native_surface_status", { value: { toolId: "lumetto", status: "ready" } });
    await init;
    expect(hub.native.status("lumetto")).toEqual({ toolId: "lumetto", status: "crashed", reason: "signal 11" });
  });

  it("puts the session in the error state when auth_state fails", async () => {
    const { hub, logs } = makeHub({ auth_state: { error: "keyring locked" } });
    await hub.init();
    expect(hub.session.get()).toEqual({ status: "error", error: "keyring locked" });
    expect(hub.session.account()).toEqual({ status: "error", signedIn: false, error: "keyring locked" });
    expect(logs().filter((line) => line.event === "auth.state").map((line) => line.data)).toEqual([
      { from: "signed_out", to: "error", error: "keyring locked" },
    ]);
  });
});

describe("remote switch reloads", () => {
  function memoryStorage(): KeyValueStorage {
    const data: Record<string, string> = {};
    return { getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v), removeItem: (k) => void delete data[k] };
  }

  it("reloads once per account change and never for signing_in", async () => {
    const bodies: string[] = [];
    const fetch = (async (_url: string, init: RequestInit) => {
      bodies.push(String(init.body));
      return new Response('{"status":"success","value":{"brennic.tool":true}}');
    }) as unknown as typeof globalThis.fetch;
    const { hub, fake, logs } = makeHub(
      { auth_access_token: { value: { token: "tok-1", expiresAt: 1 } } },
      { remote: { convexUrl: "https://x.convex.cloud", cache: createSwitchCache(memoryStorage) }, fetch },
    );
    await hub.init();
    expect(hub.registry.isEnabled("brennic")).toBe(true);
    expect(JSON.parse(bodies[0]!).args.prefixes).toEqual(["hub", "brennic", "scenova", "lumetto", "glyphane", "library"]);

    const reloads = () => logs().filter((line) => line.event === "features.remote-loaded").map((line) => line.data);
    fake.emit("auth://changed", { status: "signing_in" });
    fake.emit("auth://changed", { status: "signed_in", user: { id: "u1", email: "a@b.cd" } });
    await vi.waitFor(() => expect(reloads()).toEqual([{ why: "account" }]));
    fake.emit("auth://changed", { status: "signed_in", user: { id: "u1" } });
    fake.emit("auth://changed", { status: "signed_out" });
    await vi.waitFor(() => expect(reloads()).toEqual([{ why: "account" }, { why: "account" }]));
    expect(bodies).toHaveLength(3);
  });
});

describe("hub update checker", () => {
  it("checks only once the hub.updates switch is on", async () => {
    const { hub, fake, logs } = makeHub(
      { hub_update_state: { value: { enabled: true, state: "idle", version: null } }, hub_update_check: { value: { enabled: true, state: "idle", version: null } } },
      { allowLocalOverrides: true },
    );
    hub.features.setOverride("hub.updates", false);
    await hub.init();
    await vi.waitFor(() => expect(logs().some((line) => line.data.message === "hub updates off: the hub.updates switch is off")).toBe(true));
    expect(fake.calls.filter((call) => call.command === "hub_update_check")).toHaveLength(0);
    hub.features.setOverride("hub.updates", true);
    await vi.waitFor(() => expect(logs().filter((line) => line.event === "hub-update.check").map((line) => line.data)).toEqual([{ source: "switch" }]));
    await vi.waitFor(() => expect(fake.calls.filter((call) => call.command === "hub_update_check")).toHaveLength(1));
  });

  it("never checks when updates are unavailable", async () => {
    const { hub, fake, logs } = makeHub();
    await hub.init();
    await vi.waitFor(() => expect(logs().find((line) => line.data.message === "hub updates unavailable")?.data).toMatchObject({ reason: "dev build" }));
    expect(fake.calls.filter((call) => call.command === "hub_update_check")).toHaveLength(0);
  });

  it("derives the update notice", async () => {
    const { hub, fake } = makeHub({ hub_update_state: { value: { enabled: false, state: "ready", version: "0.2.0", security: true } } });
    await hub.init();
    await vi.waitFor(() => expect(hub.updates.notice()).toEqual({ version: "0.2.0", security: true, ready: true, installing: false }));
    fake.emit("hub-update://state", { enabled: false, state: "downloading", version: "0.2.0" });
    expect(hub.updates.notice()).toBeNull();
  });
});

describe("commands and tool hosts", () => {
  it("refuses unknown, hidden and badly called commands, and runs the rest", async () => {
    const { hub, logs } = makeHub({}, { allowLocalOverrides: true });
    await hub.init();
    const list = hub.commands.list();
    expect(list.map((entry) => entry.id)).toEqual(["lumetto.send-image", "library.search", "library.open-item"]);
    expect(hub.commands.list()).toBe(list);

    hub.features.setOverride("library.search", false);
    expect(hub.commands.list()).not.toBe(list);
    await expect(hub.commands.run("library.search", { query: "x" })).resolves.toEqual({
      ok: false,
      code: "command_hidden",
      error: 'The command "library.search" is switched off.',
    });
    hub.features.setOverride("library.tool", false);
    await expect(hub.commands.run("library.search", { query: "x" })).resolves.toMatchObject({ code: "unknown_command", error: 'There is no command "library.search".' });
    hub.features.clearOverrides();

    await expect(hub.commands.run("library.search", { query: 5 })).resolves.toEqual({ ok: false, code: "invalid_args", error: '"query" must be string, got integer' });
    const opened: string[] = [];
    hub.subscribeOpenTool((toolId) => opened.push(toolId));
    await expect(hub.commands.run("library.search", { query: "", kind: "fonts" })).resolves.toEqual({ ok: true, message: 'Searching the library for "".' });
    const seen: unknown[] = [];
    hub.hostFor("library").onCommand((command) => seen.push(command));
    expect(seen).toEqual([{ commandId: "library.search", event: "search", payload: { query: "", kind: "fonts" } }]);
    expect(opened).toEqual(["library"]);
    expect(hub.hostFor("library")).toBe(hub.hostFor("library"));
    expect(logs().filter((line) => line.event.startsWith("command.")).map((line) => [line.event, line.data.code ?? line.data.ok])).toEqual([
      ["command.refused", "command_hidden"],
      ["command.refused", "unknown_command"],
      ["command.refused", "invalid_args"],
      ["command.run", true],
    ]);
  });

  it("sends Lumetto's design to another tool", async () => {
    const { hub, fake, logs } = makeHub({
      native_surface_export: { value: { handle: "x-1", byteLength: 4, mime: "image/png", name: "Design.png", width: 2, height: 1 } },
      transfer_take: { bytes: [1, 2, 3, 4] },
    });
    await hub.init();
    const received: unknown[] = [];
    hub.hostFor("scenova").transfer.subscribe((item) => received.push([item.name, item.byteLength, item.width, item.from]));
    await expect(hub.commands.run("lumetto.send-image", { to: "scenova" })).resolves.toEqual({ ok: true, message: "Sent Design.png to scenova.", data: { bytes: 4 } });
    expect(received).toEqual([["Design.png", 4, 2, "lumetto"]]);
    expect(logs().find((line) => line.event === "native.export")?.data).toMatchObject({ toolId: "lumetto", bytes: 4 });
    fake.answer("native_surface_export", { error: "no document open" });
    await expect(hub.commands.run("lumetto.send-image", { to: "scenova" })).resolves.toEqual({
      ok: false,
      code: "failed",
      error: "Lumetto could not export: no document open",
    });
    fake.answer("native_surface_export", { value: { handle: "x-2", byteLength: 4, mime: "image/gif", name: "D.gif" } });
    await expect(hub.commands.run("lumetto.send-image", { to: "scenova" })).resolves.toEqual({
      ok: false,
      code: "failed",
      error: 'The tool "scenova" does not accept this kind of file.',
    });
  });

  it("types a file read by its extension and a taken work item by its inbox entry", async () => {
    const { hub, fake } = makeHub({ file_read: { bytes: [7] }, transfer_put: { value: { handle: "h-1", byteLength: 1 } }, transfer_take: { bytes: [1] } });
    await hub.init();
    const file = await hub.hostFor("library").files.read("/home/u/Art.WEBP");
    expect([file.type, file.size]).toEqual(["image/webp", 1]);
    await hub.hostFor("library").transfer.send("lumetto", { kind: "image", name: "a.jpg", mime: "image/jpeg", blob: file });
    const work = await hub.hostFor("lumetto").native!.takeWork("h-1");
    expect(work.type).toBe("image/jpeg");
    expect(hub.hostFor("library").native).toBeUndefined();
    expect(fake.calls.find((call) => call.command === "file_read")?.args).toEqual({ path: "/home/u/Art.WEBP" });
  });

  it("refuses the token while signed out", async () => {
    const { hub } = makeHub();
    await hub.init();
    await expect(hub.hostFor("library").getAccessToken()).rejects.toMatchObject({ name: "SessionError", code: "signed_out", message: "Sign in to use this feature." });
  });
});

describe("hub services", () => {
  it("opens only https addresses outside the hub and logs only the host", async () => {
    const { hub, fake, logs } = makeHub({ open_external: { value: null } });
    await expect(hub.openExternal("http://example.com/a")).rejects.toThrow("only https addresses open outside the hub");
    await expect(hub.openExternal("nonsense")).rejects.toThrow("not an address: nonsense");
    expect(logs()).toEqual([]);
    await hub.openExternal("https://Example.com/a?token=x");
    expect(logs()).toEqual([{ event: "open-external", data: { host: "example.com" } }]);
    expect(fake.calls.at(-1)?.args).toEqual({ url: "https://example.com/a?token=x" });
  });

  it("answers unsaved queries from the tab's last state when the tool fails", async () => {
    const { hub, fake } = makeHub();
    await hub.init();
    await listening(fake, "native://title");
    fake.emit("native://title", { toolId: "lumetto", title: "Poster", dirty: true });
    expect(hub.status.get("lumetto")).toEqual({ title: "Poster", dirty: true });
    await expect(hub.queryUnsaved("scenova")).resolves.toEqual({ toolId: "scenova", dirty: false, documents: [] });
    const remove = hub.registerUnsavedQuery("lumetto", async () => {
      throw new Error("no answer");
    });
    await expect(hub.queryUnsaved("lumetto")).resolves.toEqual({ toolId: "lumetto", dirty: true, documents: [{ title: "Poster" }], error: "no answer" });
    remove();
    await expect(hub.queryUnsaved("lumetto")).resolves.toMatchObject({ dirty: false });
  });

  it("resolves web tool addresses from the tools report", async () => {
    const report = (url: string, origin: string) => ({ toolId: "scenova", kind: "web", state: "available", url, origin });
    const { hub, fake } = makeHub();
    await hub.init();
    const cases: Array<[unknown, unknown]> = [
      [report("https://app.example.com/scenova?hub=0&x=1", "https://app.example.com"), { state: "configured", url: "https://app.example.com/scenova?hub=1&x=1", origin: "https://app.example.com" }],
      [report("http://localhost:5173/", "http://localhost:5173"), { state: "invalid", key: "tools catalog", reason: "local http addresses only in developer builds" }],
      [report("http://[::1]:5173/", "http://[::1]:5173"), { state: "invalid", key: "tools catalog", reason: "https only" }],
      [report("https://u:p@app.example.com/", "https://app.example.com"), { state: "invalid", key: "tools catalog", reason: "no credentials" }],
      [report("https://app.example.com/", "https://other.example.com"), { state: "invalid", key: "tools catalog", reason: "origin differs from the address" }],
      [report("https://app.example.com/", "::"), { state: "invalid", key: "tools catalog", reason: "origin is not an address" }],
      [{ toolId: "scenova", kind: "web", state: "installing" }, { state: "not_configured", key: "TESSARY_PAGE_HUB_SCENOVA_URL" }],
    ];
    for (const [row, expected] of cases) {
      fake.emit("tools://state", { tools: [row] });
      expect(hub.webTool("scenova")).toEqual(expected);
    }
  });

  it("turns web content reports into notices", async () => {
    const { hub, fake, logs } = makeHub();
    await hub.init();
    await listening(fake, "tools://state");
    await listening(fake, "web://content");
    fake.emit("tools://state", { tools: [{ toolId: "scenova", kind: "web", state: "available", url: "https://s.example.com/", origin: "https://s.example.com" }] });
    const notices: unknown[] = [];
    hub.subscribeNotices((notice) => notices.push(notice));
    fake.emit("web://content", { kind: "download", state: "saved", origin: "https://s.example.com", name: "a.png", host: "s.example.com" });
    fake.emit("web://content", { kind: "download", state: "failed", origin: "https://x.example.com", name: "", host: "x.example.com" });
    fake.emit("web://content", { kind: "link", state: "refused", origin: "https://s.example.com", name: "", host: "evil.example" });
    // A failure says why when the hub knows.
    fake.emit("web://content", { kind: "download", state: "failed", origin: "https://x.example.com", name: "b.png", host: "", reason: "No space left on device" });
    fake.emit("web://content", { kind: "download", state: "failed", origin: "null", name: "", host: "", reason: "no download folder" });
    expect(notices).toEqual([
      { tone: "success", title: "Saved to Downloads", detail: "a.png", toolId: "scenova" },
      { tone: "error", title: "Download failed", toolId: null },
      { tone: "error", title: "Could not open the link", detail: "evil.example", toolId: null },
      { tone: "error", title: "Download failed", detail: "b.png: No space left on device", toolId: null },
      { tone: "error", title: "Download failed", detail: "no download folder", toolId: null },
    ]);
    expect(logs().filter((line) => line.event === "web-content").map((line) => line.data.toolId)).toEqual(["scenova", null, null, null, null]);
  });
});

describe("page log", () => {
  it("copies data one level deep, writes errors as name and message, and never throws", async () => {
    const { hub, fake } = makeHub();
    hub.log.error("it broke", { error: new TypeError("bad"), message: "overwritten", nested: { a: 1 } });
    expect(logsOf(fake)).toEqual([{ event: "log.error", data: { error: { name: "TypeError", message: "bad" }, message: "it broke", nested: { a: 1 } } }]);

    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.answer("hub_log", { error: "log refused" });
    hub.log.event("x.y");
    await vi.waitFor(() => expect(quiet).toHaveBeenCalledWith("[hub] hub_log failed", "x.y", "log refused"));
    quiet.mockRestore();
  });
});
