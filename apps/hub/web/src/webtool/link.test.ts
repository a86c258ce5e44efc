import { afterEach, describe, expect, it, vi } from "vitest";
import { createHubCore, type HubCore } from "../core/hub";
import { createNativeBridge } from "../native/bridge";
import { createFakeIpc, type FakeAnswer, type FakeIpc } from "../native/ipc-fake";
import { TOOL_MODULES } from "../tool-modules";
import { createWebToolLink, linkBound, negotiate, type LinkPhase, type WebToolLink } from "./link";

const ORIGIN = "https://scenova.test";
const FRAME = { name: "the tool's own window" };
const OTHER_FRAME = { name: "another window" };

type Message = Record<string, unknown>;

const hubs: HubCore[] = [];
afterEach(() => {
  for (const hub of hubs.splice(0)) hub.dispose();
  vi.useRealTimers();
});

/**
 * Lets whatever is under way run out, for checks that nothing more happens: a timer's turn comes
 * only once no promise reaction is left to run, however many steps the code takes.
 */
function drained(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

interface Setup {
  hub: HubCore;
  fake: FakeIpc;
  link: WebToolLink;
  /** Messages posted to the frame, with the buffers handed over. */
  posted: Array<{ message: Message; transfer: Transferable[] }>;
  phases: Array<[LinkPhase, string | undefined]>;
  say(data: unknown, source?: unknown, origin?: string): void;
  /** Runs what waits for the next display frame. */
  nextFrame(): void;
  replies(): Message[];
  logs(): Array<{ event: string; data: Message }>;
}

async function makeLink(answers: Record<string, FakeAnswer> = {}): Promise<Setup> {
  const fake = createFakeIpc();
  const base: Record<string, FakeAnswer> = {
    hub_info: { value: { version: "0.1.7", channel: "stable", platform: "linux", convexUrl: "https://b.example", authConfigured: true } },
    hub_log: { value: null },
    auth_state: { value: { status: "signed_out" } },
    tools_state: { value: { tools: [] } },
    hub_update_state: { value: { enabled: false, state: "idle", version: null } },
    native_surface_status: { value: null },
  };
  for (const [command, answer] of Object.entries({ ...base, ...answers })) fake.answer(command, answer);
  const hub = createHubCore({ bridge: createNativeBridge(fake.ipc), modules: TOOL_MODULES, allowLocalOverrides: false });
  hubs.push(hub);
  await hub.init();
  await vi.waitFor(() => expect(fake.listeners("auth://changed")).toBeGreaterThan(0));
  const posted: Setup["posted"] = [];
  const phases: Setup["phases"] = [];
  const frames: Array<() => void> = [];
  const link = createWebToolLink({
    toolId: "scenova",
    host: hub.hostFor("scenova"),
    port: { origin: ORIGIN, post: (message, transfer) => posted.push({ message, transfer }), isFrame: (source) => source === FRAME },
    hubInfo: () => ({ version: hub.info()?.version ?? "", platform: hub.info()?.platform ?? "" }),
    getToken: () => hub.session.getAccessTokenInfo(),
    openExternal: (url) => hub.openExternal(url),
    status: hub.status,
    log: hub.log,
    onPhase: (phase, reason) => phases.push([phase, reason]),
    frame(run) {
      frames.push(run);
      return () => {
        const at = frames.indexOf(run);
        if (at >= 0) frames.splice(at, 1);
      };
    },
  });
  return {
    hub,
    fake,
    link,
    posted,
    phases,
    say: (data, source = FRAME, origin = ORIGIN) => link.handleMessage({ data, source: source as MessageEventSource, origin }),
    nextFrame: () => {
      for (const run of frames.splice(0)) run();
    },
    replies: () => posted.map((entry) => entry.message).filter((message) => message.type === "reply"),
    logs: () =>
      fake.calls.filter((call) => call.command === "hub_log").map((call) => call.args as { event: string; data: Message }),
  };
}

const hello = (extra: Message = {}) => ({ tessary: 1, type: "hello", tool: "scenova", version: "3.1.0", link_min: 1, link_max: 1, ...extra });

describe("version negotiation", () => {
  it("agrees on the one version both ends speak, from numbers or their text forms", () => {
    const table: Array<[unknown, unknown, number | null]> = [
      [1, 1, 1],
      [0, 5, 1],
      [2, 3, null],
      [0, 0, null],
      [3, 1, null],
      ["1", 2, 1],
      [" 1 ", "1.0", 1],
      ["", 1, 1], // blank text is 0
      [null, true, 1], // null is 0, true is 1
      [false, false, null],
      [1.5, 2, null],
      ["0x1", 1, null], // not a decimal number
      ["one", 1, null],
      [undefined, 1, null],
      [[1], 1, null],
      [1, Number.POSITIVE_INFINITY, null],
      [Number.NaN, 1, null],
    ];
    for (const [min, max, agreed] of table) {
      expect(negotiate(linkBound(min), linkBound(max)), JSON.stringify([min, max])).toBe(agreed);
    }
  });
});

describe("handshake", () => {
  it("welcomes an acceptable hello with the hub's values and logs the tool as ready", async () => {
    const { posted, phases, say, logs } = await makeLink();
    say(hello({ link_min: "1", link_max: 2 }));
    expect(posted).toEqual([
      {
        message: {
          tessary: 1,
          type: "welcome",
          link: 1,
          hub_version: "0.1.7",
          platform: "linux",
          account: { signed_in: false, user_id: null, email: null, name: null },
          backend: { convex_url: "https://b.example" },
          theme: "dark",
        },
        transfer: [],
      },
    ]);
    expect(phases).toEqual([["ready", undefined]]);
    expect(logs().find((line) => line.event === "web-link.ready")?.data).toEqual({ toolId: "scenova", version: "3.1.0", link: 1, again: false });
  });

  it("refuses another tool's page and an incompatible range, and recovers with a later hello", async () => {
    const { link, posted, phases, say, logs } = await makeLink();
    say(hello({ link_min: 2, link_max: 3 }));
    say(hello({ link_min: 2, link_max: 3 }));
    say(hello({ tool: "glyphane", link_min: 0, link_max: 0 }));
    say(hello({ tool: undefined }));
    expect(posted.map((entry) => entry.message)).toEqual([
      { tessary: 1, type: "refuse", reason: "This version of the tool needs a newer Tessary" },
      { tessary: 1, type: "refuse", reason: "This version of the tool needs a newer Tessary" },
      { tessary: 1, type: "refuse", reason: "this tab runs scenova, the page says glyphane" },
      { tessary: 1, type: "refuse", reason: "this tab runs scenova, the page says undefined" },
    ]);
    // onPhase is told of changes only: of the phase, or of the reason of a refusal.
    expect(phases).toEqual([
      ["refused", "This version of the tool needs a newer Tessary"],
      ["refused", "this tab runs scenova, the page says glyphane"],
      ["refused", "this tab runs scenova, the page says undefined"],
    ]);
    expect(logs().filter((line) => line.data.message === "web link refused").map((line) => line.data)).toEqual([
      { toolId: "scenova", tool: "scenova", linkMin: 2, linkMax: 3, message: "web link refused" },
      { toolId: "scenova", tool: "scenova", linkMin: 2, linkMax: 3, message: "web link refused" },
      { toolId: "scenova", tool: "glyphane", linkMin: 0, linkMax: 0, message: "web link refused" },
      { toolId: "scenova", tool: "undefined", linkMin: 1, linkMax: 1, message: "web link refused" },
    ]);
    say(hello());
    expect(link.phase()).toBe("ready");
    expect(phases.at(-1)).toEqual(["ready", undefined]);
  });

  it("welcomes a second hello again without subscribing twice, and keeps sending the account after a refusal", async () => {
    const { hub, fake, posted, say, logs } = await makeLink();
    say(hello());
    say(hello());
    expect(logs().filter((line) => line.event === "web-link.ready").map((line) => line.data.again)).toEqual([false, true]);
    say(hello({ tool: "brennic" }));
    posted.length = 0;
    fake.emit("auth://changed", { status: "signed_in", user: { id: "u1", email: "a@b.test" } });
    fake.emit("auth://changed", { status: "signed_in", user: { id: "u1", email: "a@b.test" } });
    // One account message per publication (no second subscription), nothing changed or not.
    expect(posted.map((entry) => entry.message)).toEqual([
      { tessary: 1, type: "account", signed_in: true, user_id: "u1", email: "a@b.test", name: null },
      { tessary: 1, type: "account", signed_in: true, user_id: "u1", email: "a@b.test", name: null },
    ]);
    expect(hub.session.get().status).toBe("signed_in");
  });
});

describe("what a message must be", () => {
  it("drops a message from another window or origin before reading anything in it", async () => {
    const { posted, say, logs } = await makeLink();
    const read: PropertyKey[] = [];
    const spy = new Proxy(hello({ id: 1 }), {
      get(target, key) {
        read.push(key);
        return Reflect.get(target, key);
      },
    });
    say(spy, OTHER_FRAME);
    say(spy, null);
    say(spy, FRAME, "https://elsewhere.test");
    say(spy, FRAME, "https://elsewhere.test");
    say(spy, FRAME, "null");
    expect(read).toEqual([]);
    expect(posted).toEqual([]);
    // One warning per wrong origin; the other window leaves none.
    const warnings = logs().filter((line) => line.event === "log.warn");
    expect(warnings.map((line) => [line.data.message, line.data.origin, line.data.expected])).toEqual([
      ["web link message from an unexpected origin ignored", "https://elsewhere.test", ORIGIN],
      ["web link message from an unexpected origin ignored", "null", ORIGIN],
    ]);
  });

  it("ignores what is no envelope, answers requests only with an id and only after hello", async () => {
    const { posted, say, replies } = await makeLink();
    for (const data of [null, "hello", 1, [1], { tessary: "1", type: "hello" }, { tessary: 1, type: 7 }, { type: "hello" }]) say(data);
    expect(posted).toEqual([]);

    say({ tessary: 1, type: "token", id: 4 });
    say({ tessary: 1, type: "token" });
    say({ tessary: 1, type: "token", id: 0 });
    say({ tessary: 1, type: "token", id: 2.5 });
    say({ tessary: 1, type: "token", id: 2 ** 53 });
    say({ tessary: 1, type: "token", id: "5" });
    expect(replies()).toEqual([{ tessary: 1, type: "reply", id: 4, ok: false, error: { code: "not_ready", message: "say hello first" } }]);

    say(hello());
    posted.length = 0;
    say({ tessary: 1, type: "token" });
    say({ tessary: 1, type: "send", to: "lumetto", name: "a.png", mime: "image/png", data: new ArrayBuffer(1) });
    say({ tessary: 1, type: "sign_in" });
    say({ tessary: 1, type: "open_external", id: 9, url: "http://insecure.test/" });
    say({ tessary: 1, type: "frobnicate" });
    say({ tessary: 1, type: "frobnicate", id: Number.MAX_SAFE_INTEGER });
    await drained();
    expect(posted.map((entry) => entry.message)).toEqual([
      { tessary: 1, type: "reply", id: Number.MAX_SAFE_INTEGER, ok: false, error: { code: "unknown_type", message: "unknown type frobnicate" } },
    ]);
  });
});

describe("tool requests", () => {
  it("gives the token with its expiry and never logs the token", async () => {
    const { hub, fake, say, replies, logs } = await makeLink({ auth_access_token: { value: { token: "secret-token", expiresAt: 1767225600000 } } });
    say(hello());
    say({ tessary: 1, type: "token", id: 1 });
    await vi.waitFor(() => expect(replies()).toHaveLength(1));
    fake.emit("auth://changed", { status: "signed_in", user: { id: "u1" } });
    fake.answer("auth_state", { value: { status: "signed_in", user: { id: "u1" } } });
    say({ tessary: 1, type: "token", id: 2 });
    await vi.waitFor(() => expect(replies()).toHaveLength(2));
    // The account service fails: the user is still signed in.
    fake.answer("auth_access_token", { error: "backend down" });
    say({ tessary: 1, type: "token", id: 3 });
    await vi.waitFor(() => expect(replies()).toHaveLength(3));
    // The account ends the session: the hub has signed out by the time it answers, and the page
    // hears so before the sign-out's own event comes.
    fake.answer("auth_access_token", { error: "Your session has ended. Sign in again." });
    fake.answer("auth_state", { value: { status: "signed_out" } });
    say({ tessary: 1, type: "token", id: 4 });
    await vi.waitFor(() => expect(replies()).toHaveLength(4));
    expect(hub.session.get().status).toBe("signed_out");
    expect(replies()).toEqual([
      { tessary: 1, type: "reply", id: 1, ok: false, error: { code: "signed_out", message: "Not signed in" } },
      { tessary: 1, type: "reply", id: 2, ok: true, result: { token: "secret-token", expires_at: 1767225600000 } },
      { tessary: 1, type: "reply", id: 3, ok: false, error: { code: "failed", message: "backend down" } },
      { tessary: 1, type: "reply", id: 4, ok: false, error: { code: "signed_out", message: "Not signed in" } },
    ]);
    expect(logs().filter((line) => line.event === "web-link.token").map((line) => line.data)).toEqual([
      { toolId: "scenova", ok: false, code: "signed_out" },
      { toolId: "scenova", ok: true, expiresAt: 1767225600000 },
      { toolId: "scenova", ok: false, code: "failed" },
      { toolId: "scenova", ok: false, code: "signed_out" },
    ]);
    expect(JSON.stringify(logs())).not.toContain("secret-token");
  });

  it("waits for the sign-in's outcome, however long it takes", async () => {
    const { fake, say, replies } = await makeLink({ auth_sign_in: { value: { status: "signing_in" } } });
    say(hello());
    say({ tessary: 1, type: "sign_in", id: 1 });
    await vi.waitFor(() => expect(fake.calls.filter((call) => call.command === "auth_sign_in")).toHaveLength(1));
    await drained();
    fake.emit("auth://changed", { status: "signing_in" });
    expect(replies()).toEqual([]);
    fake.emit("auth://changed", { status: "error", error: "The browser was closed" });
    // The second request: the command itself answers with the outcome.
    fake.answer("auth_sign_in", { value: { status: "signed_out" } });
    say({ tessary: 1, type: "sign_in", id: 2 });
    await vi.waitFor(() => expect(replies()).toHaveLength(2));
    fake.answer("auth_sign_in", { value: { status: "signed_in", user: { id: "u1" } } });
    say({ tessary: 1, type: "sign_in", id: 3 });
    await vi.waitFor(() => expect(replies()).toHaveLength(3));
    say({ tessary: 1, type: "sign_in", id: 4 });
    await vi.waitFor(() => expect(replies()).toHaveLength(4));
    expect(replies()).toEqual([
      { tessary: 1, type: "reply", id: 1, ok: false, error: { code: "cancelled", message: "The browser was closed" } },
      { tessary: 1, type: "reply", id: 2, ok: false, error: { code: "cancelled", message: "Sign-in did not finish" } },
      { tessary: 1, type: "reply", id: 3, ok: true, result: {} },
      { tessary: 1, type: "reply", id: 4, ok: true, result: {} },
    ]);
    expect(fake.calls.filter((call) => call.command === "auth_sign_in")).toHaveLength(3);
  });

  it("sends files to other tools with cut names, and answers refusals and bad requests", async () => {
    const { hub, say, replies, nextFrame } = await makeLink();
    const notices: unknown[] = [];
    hub.subscribeNotices((notice) => notices.push(notice));
    const received: Array<[string, string, string, string | undefined, number]> = [];
    hub.hostFor("glyphane").transfer.subscribe((item) => received.push([item.kind, item.name, item.mime, item.format, item.byteLength]));
    say(hello());
    const longName = `${"n".repeat(296)}.png`;
    say({ tessary: 1, type: "send", id: 1, to: "glyphane", name: `  ${longName} `, mime: " Image/PNG ", data: new Uint8Array([1, 2, 3]).buffer });
    say({ tessary: 1, type: "send", id: 2, to: "glyphane", name: "notes.TXT", mime: "text/plain", data: new ArrayBuffer(2) });
    say({ tessary: 1, type: "send", id: 3, to: "scenova", name: "a.png", mime: "image/png", data: new ArrayBuffer(2) });
    for (const bad of [
      { to: 5, name: "a.png", mime: "image/png", data: new ArrayBuffer(1) },
      { to: "glyphane", name: "   ", mime: "image/png", data: new ArrayBuffer(1) },
      { to: "glyphane", name: "a.png", mime: " ", data: new ArrayBuffer(1) },
      { to: "glyphane", name: "a.png", mime: "image/png", data: new Uint8Array(1) },
    ]) {
      say({ tessary: 1, type: "send", id: 4, ...bad });
    }
    await vi.waitFor(() => expect(replies()).toHaveLength(7));
    // The notice of the sent file is shown with the next frame.
    expect(notices).toEqual([]);
    nextFrame();
    expect(received).toEqual([["image", `${"n".repeat(254)}…`, "image/png", undefined, 3]]);
    // Bad requests are answered at once, the others once the transfer has settled.
    const byId = replies().sort((a, b) => (a.id as number) - (b.id as number));
    expect(byId.map((reply) => [reply.id, reply.ok, reply.error])).toEqual([
      [1, true, undefined],
      [2, false, { code: "refused", message: 'The tool "glyphane" does not accept this kind of file.' }],
      [3, false, { code: "refused", message: "An item cannot be sent to the tool it comes from." }],
      ...Array.from({ length: 4 }, () => [4, false, { code: "bad_request", message: "send needs to, name, mime and data (ArrayBuffer)" }]),
    ]);
    expect(notices).toEqual([
      {
        tone: "success",
        title: "Sent to Glyphane",
        detail: `${"n".repeat(254)}…`,
        receipt: { toolId: "glyphane", bytes: 3, elapsedMs: expect.any(Number) },
        toolId: "scenova",
      },
    ]);
  });

  it("sets the tab's title and shows notices with texts cut and tones checked, once per frame", async () => {
    const { hub, say, nextFrame, replies } = await makeLink();
    const notices: unknown[] = [];
    hub.subscribeNotices((notice) => notices.push(notice));
    let changes = 0;
    hub.status.subscribe(() => changes++);
    say(hello());
    say({ tessary: 1, type: "title", title: `  ${"t".repeat(250)}`, dirty: "yes" });
    nextFrame();
    expect(hub.status.get("scenova")).toEqual({ title: `${"t".repeat(199)}…`, dirty: false });
    say({ tessary: 1, type: "title", dirty: true });
    nextFrame();
    expect(hub.status.get("scenova")).toEqual({ title: "", dirty: true });
    say({ tessary: 1, type: "notify", title: "   ", tone: "success" });
    say({ tessary: 1, type: "notify", title: "Exported", tone: "danger", detail: "  " });
    say({ tessary: 1, type: "notify", title: "Saved", tone: "warning", detail: 5 });
    say({ tessary: 1, type: "notify", title: "Half 😀", tone: "error", detail: `${"d".repeat(198)}😀x` });
    nextFrame();
    expect(notices).toEqual([
      { tone: "info", title: "Exported", toolId: "scenova" },
      { tone: "warning", title: "Saved", toolId: "scenova" },
      // The cut drops a pair that would be split: the detail is one unit shorter than the limit.
      { tone: "error", title: "Half 😀", detail: `${"d".repeat(198)}…`, toolId: "scenova" },
    ]);

    // Within one frame the last title counts and only the notices that could be seen are shown;
    // requests are answered at once all the same.
    notices.length = 0;
    changes = 0;
    for (let i = 1; i <= 50; i++) {
      say({ tessary: 1, type: "title", title: `Draft ${i}`, dirty: i % 2 === 1 });
      say({ tessary: 1, type: "notify", title: `Saved ${i}` });
      say({ tessary: 1, type: "odd", id: i });
    }
    expect(replies().filter((reply) => (reply.error as Message | undefined)?.code === "unknown_type")).toHaveLength(50);
    expect([changes, notices]).toEqual([0, []]);
    nextFrame();
    expect(hub.status.get("scenova")).toEqual({ title: "Draft 50", dirty: false });
    expect(changes).toBe(1);
    expect(notices).toEqual([47, 48, 49, 50].map((i) => ({ tone: "info", title: `Saved ${i}`, toolId: "scenova" })));
  });

  it("opens only https addresses outside the hub and never answers", async () => {
    const { hub, fake, say, posted, logs, nextFrame } = await makeLink({ open_external: { value: null } });
    const notices: unknown[] = [];
    hub.subscribeNotices((notice) => notices.push(notice));
    say(hello());
    posted.length = 0;
    say({ tessary: 1, type: "open_external", id: 1, url: "https://docs.example.test/help?token=x" });
    say({ tessary: 1, type: "open_external", url: "javascript:alert(1)" });
    say({ tessary: 1, type: "open_external", url: 42 });
    await vi.waitFor(() => expect(fake.calls.filter((call) => call.command === "open_external")).toHaveLength(1));
    fake.answer("open_external", { error: "no browser" });
    say({ tessary: 1, type: "open_external", url: "https://docs.example.test:8443/x" });
    await vi.waitFor(() => {
      nextFrame();
      expect(notices).toHaveLength(1);
    });
    await drained();
    expect(posted).toEqual([]);
    expect(fake.calls.filter((call) => call.command === "open_external").map((call) => call.args)).toEqual([
      { url: "https://docs.example.test/help?token=x" },
      { url: "https://docs.example.test:8443/x" },
    ]);
    expect(logs().filter((line) => String(line.data.message).includes("open_external")).map((line) => line.data.message)).toEqual([
      "web link open_external refused (https only)",
      "web link open_external refused (https only)",
      "open_external failed",
    ]);
    expect(notices).toEqual([{ tone: "error", title: "Could not open the link", detail: "docs.example.test:8443", toolId: "scenova" }]);
  });
});

describe("received files", () => {
  it("delivers waiting items at welcome, hands the buffer over, and delivers each only once", async () => {
    const { hub, posted, say, logs } = await makeLink();
    const library = hub.hostFor("library");
    await library.transfer.send("scenova", { kind: "image", name: "early.png", mime: "image/png", blob: new Blob([new Uint8Array([9, 8])]) });
    await drained();
    expect(posted).toEqual([]);
    // Two welcomes in a row: the in-flight set keeps the waiting item from going twice.
    const delivered = () => posted.filter((entry) => entry.message.type === "receive");
    say(hello());
    say(hello());
    await vi.waitFor(() => expect(delivered()).toHaveLength(1));
    await library.transfer.send("scenova", { kind: "image", name: "late.png", mime: "image/png", blob: new Blob([new Uint8Array([7])]) });
    await vi.waitFor(() => expect(delivered()).toHaveLength(2));
    await drained();
    const receives = delivered();
    expect(receives.map((entry) => [entry.message.from, entry.message.name, entry.message.mime, new Uint8Array(entry.message.data as ArrayBuffer)])).toEqual([
      ["library", "early.png", "image/png", new Uint8Array([9, 8])],
      ["library", "late.png", "image/png", new Uint8Array([7])],
    ]);
    for (const entry of receives) expect(entry.transfer).toEqual([entry.message.data]);
    expect(hub.hostFor("scenova").transfer.inbox()).toEqual([]);
    expect(logs().filter((line) => line.event === "web-link.receive").map((line) => line.data)).toEqual([
      { toolId: "scenova", from: "library", bytes: 2 },
      { toolId: "scenova", from: "library", bytes: 1 },
    ]);
  });

  it("keeps an item it could not deliver for the next welcome", async () => {
    const { hub, say, posted, logs } = await makeLink();
    const broken = new Blob([new Uint8Array([1])]);
    let fail = true;
    const read = broken.arrayBuffer.bind(broken);
    broken.arrayBuffer = () => (fail ? Promise.reject(new Error("read failed")) : read());
    await hub.hostFor("library").transfer.send("scenova", { kind: "image", name: "a.png", mime: "image/png", blob: broken });
    say(hello());
    await vi.waitFor(() =>
      expect(logs().find((line) => line.data.message === "web link could not deliver an item")?.data.error).toBe("read failed"),
    );
    expect(hub.hostFor("scenova").transfer.inbox()).toHaveLength(1);
    fail = false;
    say(hello());
    await vi.waitFor(() => expect(posted.filter((entry) => entry.message.type === "receive")).toHaveLength(1));
    expect(hub.hostFor("scenova").transfer.inbox()).toEqual([]);
  });
});

describe("unsaved work", () => {
  it("asks the tool, reads its answer, and times out", async () => {
    vi.useFakeTimers();
    const { link, posted, say } = await makeLink();
    await expect(link.queryUnsaved(3000)).rejects.toMatchObject({ code: "not_ready", message: "the tool is not connected" });
    say(hello());

    const first = link.queryUnsaved(3000);
    const second = link.queryUnsaved(3000);
    const third = link.queryUnsaved(3000);
    expect(posted.filter((entry) => entry.message.type === "query_unsaved").map((entry) => entry.message.id)).toEqual([1, 2, 3]);
    say({ tessary: 1, type: "reply", id: 2, ok: false, error: { code: "busy", message: "saving" } });
    say({ tessary: 1, type: "reply", id: 1, ok: true, result: { dirty: true, documents: [{ title: ` ${"p".repeat(220)}` }, {}, null] } });
    say({ tessary: 1, type: "reply", id: 77, ok: true, result: {} });
    await expect(first).resolves.toEqual({ dirty: true, documents: [{ title: `${"p".repeat(199)}…` }, { title: "" }, { title: "" }] });
    await expect(second).rejects.toMatchObject({ code: "failed", message: "saving" });
    const late = expect(third).rejects.toMatchObject({ code: "timeout", message: "scenova did not answer in 3000 ms" });
    await vi.advanceTimersByTimeAsync(3000);
    await late;
    // A reply after the time-out is ignored.
    say({ tessary: 1, type: "reply", id: 3, ok: true, result: { dirty: true } });

    const answer = link.queryUnsaved(3000);
    say({ tessary: 1, type: "reply", id: 4, ok: true, result: { dirty: "true" } });
    await expect(answer).resolves.toEqual({ dirty: false, documents: [] });
  });

  it("fails what is pending when the frame goes away, clears the tab, and posts nothing more", async () => {
    const { hub, link, posted, say, fake } = await makeLink();
    const notices: unknown[] = [];
    hub.subscribeNotices((notice) => notices.push(notice));
    say(hello());
    say({ tessary: 1, type: "title", title: "Mockup", dirty: true });
    // The question takes the last title at once: the quit flow falls back on it.
    const pending = link.queryUnsaved(3000);
    expect(hub.status.get("scenova")).toEqual({ title: "Mockup", dirty: true });
    // A notice that waits for its frame is still shown when the frame goes away.
    say({ tessary: 1, type: "notify", title: "Saved" });
    link.dispose();
    expect(notices).toEqual([{ tone: "info", title: "Saved", toolId: "scenova" }]);
    await expect(pending).rejects.toMatchObject({ code: "failed", message: "the tool's frame closed" });
    expect(hub.status.get("scenova")).toEqual({ title: "", dirty: false });
    const count = posted.length;
    fake.emit("auth://changed", { status: "signed_in", user: { id: "u1" } });
    say(hello());
    await hub.hostFor("library").transfer.send("scenova", { kind: "image", name: "a.png", mime: "image/png", blob: new Blob(["x"]) });
    await drained();
    expect(posted).toHaveLength(count);
  });
});
