// Web tools in their frames, in Debian's Chromium: the tools' pages are served at routed https
// addresses of the hosts that the hub's policy lets frames load, so every frame is truly
// cross-origin to the hub's page and the messages cross a real origin boundary. Also the native placeholder of the editor's tab and
// the editor status view drawn inside it.
import type { Frame, Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { answerWith, argsOf, callsOf, defaultAnswers, developerPage, emit, frameHosts, logsOf, openPage, releaseHeld, untilHeld, untilListening, usePageSuite } from "./harness";
import type { FakeAnswer } from "../../src/native/ipc-fake";

const suite = usePageSuite();
const LIMIT = { timeout: 10_000 };
const SEEN = { "tessary.welcome-seen": "1" };

const SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups allow-downloads allow-modals";
const PERMISSIONS = "clipboard-read; clipboard-write; fullscreen";

// Four hosts the hub's policy lets frames load: the two tools', a stranger frame's, and the place
// Scenova's frame moves to. Requests to them are routed inside the browser.
const HOSTS = frameHosts();
const [SCENOVA_HOST, GLYPHANE_HOST, INTRUDER_HOST, OTHER_HOST] = HOSTS as [string, string, string, string];

const row = (toolId: string, url: string, origin: string) => ({ toolId, kind: "web", state: "available", url, origin });
const SCENOVA = row("scenova", `https://${SCENOVA_HOST}/app?hub=0&lang=en`, `https://${SCENOVA_HOST}`);
const GLYPHANE = row("glyphane", `https://${GLYPHANE_HOST}/`, `https://${GLYPHANE_HOST}`);

type Message = Record<string, unknown>;
const hello = (tool: string, extra: Message = {}) => ({ tessary: 1, type: "hello", tool, version: "3.1.0", link_min: 1, link_max: 1, ...extra });

/**
 * A tool's page: it keeps every message it gets in `got`, posts with `say`, says `hello` when it
 * loads if given one, and answers "query_unsaved" with `window.unsaved` when that is set.
 */
function toolPage(greeting: Message | null = null): string {
  return `<!doctype html><title>tool</title><body>a tool<script>
window.got = [];
window.say = (message, transfer) => parent.postMessage(message, "*", transfer || []);
addEventListener("message", (event) => {
  window.got.push({ origin: event.origin, data: event.data });
  if (event.data && event.data.type === "query_unsaved" && window.unsaved) {
    say({ tessary: 1, type: "reply", id: event.data.id, ok: true, result: window.unsaved });
  }
});
${greeting ? `say(${JSON.stringify(greeting)});` : ""}
</script></body>`;
}

/** Serves the tools' pages by host; `requests` lists every address asked for. */
interface Routes {
  pages: Record<string, () => string>;
  requests: string[];
}

function routes(pages: Record<string, () => string>): Routes & { install(page: Page): Promise<unknown> } {
  const state = {
    pages,
    requests: [] as string[],
    install: (page: Page) =>
      page.route((url) => url.protocol === "https:" && HOSTS.includes(url.host), (route) => {
        const url = new URL(route.request().url());
        state.requests.push(url.href);
        const make = state.pages[url.host];
        return make ? route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: make() }) : route.fulfill({ status: 404, body: "" });
      }),
  };
  return state;
}

interface ShellOptions {
  clock?: boolean;
  storage?: Record<string, string>;
  before?: (page: Page) => Promise<unknown>;
}

async function openShell(fake: Record<string, FakeAnswer>, served: ReturnType<typeof routes>, options: ShellOptions = {}) {
  const opened = await openPage(suite.browser(), suite.server(), {
    fake,
    storage: options.storage ?? SEEN,
    before: (page) => Promise.all([served.install(page), options.clock ? page.clock.install() : null, options.before?.(page)]),
  });
  await opened.page.getByTestId("hub-shell").waitFor();
  return opened;
}

/** The live frame of a tool host, once its page script runs; `not` skips a replaced one. */
async function toolFrame(page: Page, host: string, not?: Frame): Promise<Frame> {
  let found: Frame | undefined;
  await expect
    .poll(() => (found = page.frames().find((frame) => frame !== not && !frame.isDetached() && frame.url().startsWith(`https://${host}/`))) !== undefined, LIMIT)
    .toBe(true);
  await found!.waitForFunction(() => "say" in window, undefined, { polling: 50 });
  return found!;
}

const said = (frame: Frame, message: Message) => frame.evaluate((m) => (window as unknown as { say(m: unknown): void }).say(m), message);
const gotBy = (frame: Frame) => frame.evaluate(() => (window as unknown as { got: Array<{ origin: string; data: Message }> }).got);

async function untilGot(frame: Frame, count: number): Promise<Array<{ origin: string; data: Message }>> {
  // Polled on a timer: a frame in a hidden panel draws no frames.
  await frame.waitForFunction((n) => (window as unknown as { got: unknown[] }).got.length >= n, count, { polling: 50 });
  return gotBy(frame);
}

async function untilLog(page: Page, test: (line: { event: string; data: Message }) => boolean) {
  let found: { event: string; data: Message } | undefined;
  await expect.poll(async () => (found = (await logsOf(page)).find(test)) !== undefined, LIMIT).toBe(true);
  return found!;
}

/** Waits for `count` display frames of the page. */
const frames = (page: Page, count: number) =>
  page.evaluate(
    (n) =>
      new Promise<void>((resolve) => {
        const step = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
        step(n);
      }),
    count,
  );

const phaseOf = (page: Page, toolId: string) => page.getByTestId(`web-frame-${toolId}`).getAttribute("data-phase");
const shownTool = (page: Page) => page.evaluate(() => document.querySelector("[role=tab][aria-selected=true]")?.id.replace(/^tab-/, "") ?? null);

describe("a web tool in its frame", () => {
  it("says hello and becomes visible; its token, title and a file sent to Lumetto are handled", async () => {
    const served = routes({ [SCENOVA_HOST]: () => toolPage(hello("scenova")) });
    const { page, context } = await openShell(
      {
        ...defaultAnswers(),
        tools_state: { value: { tools: [SCENOVA] } },
        auth_access_token: { value: { token: "token-1", expiresAt: 1767225600000 } },
        transfer_put: { value: { handle: "xfer-1", byteLength: 3 } },
      },
      served,
    );
    const element = page.getByTestId("web-frame-scenova");
    await expect.poll(() => phaseOf(page, "scenova"), LIMIT).toBe("ready");
    expect(await element.isVisible()).toBe(true);
    expect(await page.getByTestId("tool-opening-scenova").count()).toBe(0);
    expect([await element.getAttribute("sandbox"), await element.getAttribute("allow"), await element.getAttribute("title")]).toEqual([SANDBOX, PERMISSIONS, "Scenova"]);
    expect(served.requests).toEqual([`https://${SCENOVA_HOST}/app?hub=1&lang=en`]);
    expect((await untilLog(page, (line) => line.event === "web-link.ready")).data).toEqual({ toolId: "scenova", version: "3.1.0", link: 1, again: false });

    const frame = await toolFrame(page, SCENOVA_HOST);
    const pageOrigin = new URL(suite.server().url).origin;
    expect(await untilGot(frame, 1)).toEqual([
      {
        origin: pageOrigin,
        data: {
          tessary: 1,
          type: "welcome",
          link: 1,
          hub_version: "0.1.7",
          platform: "linux",
          account: { signed_in: false, user_id: null, email: null, name: null },
          backend: { convex_url: null },
          theme: "dark",
        },
      },
    ]);

    // The token: refused while signed out; after signing in the tool hears of the account first.
    await said(frame, { tessary: 1, type: "token", id: 1 });
    await untilListening(page, "auth://changed");
    await untilGot(frame, 2);
    await emit(page, "auth://changed", { status: "signed_in", user: { id: "u1", email: "maker@example.test", name: "Maker" } });
    await said(frame, { tessary: 1, type: "token", id: 2 });
    expect((await untilGot(frame, 4)).slice(1).map((entry) => entry.data)).toEqual([
      { tessary: 1, type: "reply", id: 1, ok: false, error: { code: "signed_out", message: "Not signed in" } },
      { tessary: 1, type: "account", signed_in: true, user_id: "u1", email: "maker@example.test", name: "Maker" },
      { tessary: 1, type: "reply", id: 2, ok: true, result: { token: "token-1", expires_at: 1767225600000 } },
    ]);

    // The title reaches the tab.
    await said(frame, { tessary: 1, type: "title", title: "  Mockup 1  ", dirty: true });
    await expect.poll(() => page.getByTestId("tab-title-scenova").textContent(), LIMIT).toBe("Mockup 1");
    expect(await page.getByTestId("tab-dirty-scenova").isVisible()).toBe(true);

    // A file for Lumetto goes to the hub's transfer store, with a receipt, and Lumetto's tab opens.
    await frame.evaluate(() => {
      const data = new Uint8Array([1, 2, 3]).buffer;
      (window as unknown as { say(m: unknown, t: unknown[]): void }).say({ tessary: 1, type: "send", id: 3, to: "lumetto", name: "Café ☕.png", mime: "image/png", data }, [data]);
    });
    expect((await untilGot(frame, 5))[4]!.data).toEqual({ tessary: 1, type: "reply", id: 3, ok: true, result: {} });
    const put = (await callsOf(page)).find((call) => call.command === "transfer_put")!;
    expect(put.args).toEqual([1, 2, 3]);
    expect(put.headers["x-tessary-meta"]).toBe('{"name":"Caf\\u00e9 \\u2615.png","mime":"image/png","to":"lumetto"}');
    const receipt = page.getByTestId("transfer-receipt");
    await receipt.waitFor();
    expect([await receipt.getAttribute("data-tool-id"), await receipt.getAttribute("data-bytes")]).toEqual(["lumetto", "3"]);
    expect(await receipt.textContent()).toContain("Sent to Lumetto");
    expect(await receipt.textContent()).toContain("Café ☕.png");
    await expect.poll(() => shownTool(page), LIMIT).toBe("lumetto");
    await context.close();
  });

  it("negotiates the link version, refuses another tool's page, and ignores other frames and origins", async () => {
    const served = routes({
      [SCENOVA_HOST]: () => toolPage(),
      // Pages that try to pass for Scenova: from another frame, and from Scenova's own frame
      // after it went to another origin.
      [INTRUDER_HOST]: () => toolPage(hello("scenova")),
      [OTHER_HOST]: () => toolPage(hello("scenova")),
    });
    const { page, context } = await openShell({ ...defaultAnswers(), tools_state: { value: { tools: [SCENOVA] } } }, served);
    const frame = await toolFrame(page, SCENOVA_HOST);

    const table: Array<[unknown, unknown, string]> = [
      [1, 1, "welcome"],
      [2, 3, "refuse"],
      [0, 5, "welcome"],
      [0, 0, "refuse"],
      ["1", 2, "welcome"],
      [3, 1, "refuse"],
      ["one", 1, "refuse"],
      [null, true, "welcome"],
      [1.5, 2, "refuse"],
    ];
    for (const [index, [min, max, answer]] of table.entries()) {
      await said(frame, hello("scenova", { link_min: min, link_max: max }));
      const last = (await untilGot(frame, index + 1))[index]!.data;
      expect([min, max, last.type, last.link ?? last.reason], JSON.stringify([min, max])).toEqual([
        min,
        max,
        answer,
        answer === "welcome" ? 1 : "This version of the tool needs a newer Tessary",
      ]);
      await expect.poll(() => phaseOf(page, "scenova"), LIMIT).toBe(answer === "welcome" ? "ready" : "refused");
    }

    // Another tool's page: the refused screen says why; requests are answered only with an id.
    await said(frame, hello("glyphane"));
    const screen = page.getByTestId("tool-screen-scenova");
    await screen.waitFor();
    expect(await screen.getAttribute("data-screen")).toBe("refused");
    expect(await page.getByTestId("tool-screen-title-scenova").textContent()).toBe("This version of Scenova needs a newer Tessary");
    expect(await page.getByTestId("tool-screen-detail-scenova").textContent()).toBe("this tab runs scenova, the page says glyphane");
    expect(await page.getByTestId("web-frame-scenova").isVisible()).toBe(false);
    await said(frame, { tessary: 1, type: "token" });
    await said(frame, { tessary: 1, type: "token", id: 5 });
    await frame.waitForFunction(() => (window as unknown as { got: Array<{ data: Message }> }).got.some((entry) => entry.data.id === 5), undefined, { polling: 50 });
    const got = (await gotBy(frame)).map((entry) => entry.data);
    expect(got.slice(got.findIndex((data) => data.reason === "this tab runs scenova, the page says glyphane"))).toEqual([
      { tessary: 1, type: "refuse", reason: "this tab runs scenova, the page says glyphane" },
      { tessary: 1, type: "reply", id: 5, ok: false, error: { code: "not_ready", message: "say hello first" } },
    ]);

    // A frame the page did not make for Scenova, and Scenova's own frame once it went to another
    // origin, each say hello twice as Scenova; the page's own listener sees the messages arrive.
    const logged = (await logsOf(page)).length;
    await page.evaluate((address) => {
      const seen: string[] = [];
      Object.defineProperty(window, "__seen", { value: seen });
      window.addEventListener("message", (event) => seen.push(event.origin));
      const intruder = document.createElement("iframe");
      intruder.src = address;
      document.body.append(intruder);
    }, `https://${INTRUDER_HOST}/`);
    const intruder = await toolFrame(page, INTRUDER_HOST);
    await said(intruder, hello("scenova", { id: 8 }));
    await frame.evaluate((address) => (location.href = address), `https://${OTHER_HOST}/`);
    const moved = await toolFrame(page, OTHER_HOST);
    await said(moved, hello("scenova"));
    const seenFrom = (origin: string) => page.evaluate((o) => (window as unknown as { __seen: string[] }).__seen.filter((entry) => entry === o).length, origin);
    await expect.poll(() => seenFrom(`https://${INTRUDER_HOST}`), LIMIT).toBe(2);
    await expect.poll(() => seenFrom(`https://${OTHER_HOST}`), LIMIT).toBe(2);
    await frames(page, 2);
    // Nothing was taken from them: the link stays refused, answered nobody, and only the wrong
    // origin of its own frame left one warning.
    expect(await phaseOf(page, "scenova")).toBe("refused");
    expect(await gotBy(intruder)).toEqual([]);
    expect(await gotBy(moved)).toEqual([]);
    const after = (await logsOf(page)).slice(logged).filter((line) => line.event.startsWith("web-link") || String(line.data.message ?? "").startsWith("web link"));
    expect(after.map((line) => line.data)).toEqual([
      { toolId: "scenova", origin: `https://${OTHER_HOST}`, expected: `https://${SCENOVA_HOST}`, message: "web link message from an unexpected origin ignored" },
    ]);
    await context.close();
  });

  it("fails after 30 s without hello, recovers on a late hello, and retries with a new frame", async () => {
    const served = routes({ [SCENOVA_HOST]: () => toolPage() });
    const { page, context } = await openShell({ ...defaultAnswers(), tools_state: { value: { tools: [SCENOVA] } } }, served, { clock: true });
    const first = await toolFrame(page, SCENOVA_HOST);
    expect(await page.getByTestId("tool-opening-scenova").textContent()).toBe("Opening Scenova…");
    await page.clock.fastForward(30_000);
    const screen = page.getByTestId("tool-screen-scenova");
    await screen.waitFor();
    expect([await screen.getAttribute("data-screen"), await page.getByTestId("tool-screen-title-scenova").textContent()]).toEqual(["failed", "Scenova could not load"]);
    expect(await page.getByTestId("tool-screen-detail-scenova").textContent()).toBe("Check your connection, then try again.");
    expect((await untilLog(page, (line) => line.data.message === "web tool did not say hello in time")).data).toMatchObject({ toolId: "scenova", helloTimeoutMs: 30000 });

    // Retry: a new frame element loads the tool again, with a new link.
    await page.getByTestId("tool-retry-scenova").click();
    const second = await toolFrame(page, SCENOVA_HOST, first);
    expect(served.requests).toHaveLength(2);
    expect(await phaseOf(page, "scenova")).toBe("connecting");
    // A second page loaded before hello gets a fresh 30 s from its load.
    await page.clock.fastForward(20_000);
    await second.goto(second.url());
    await second.waitForFunction(() => "say" in window, undefined, { polling: 50 });
    const reloaded = second;
    await page.clock.fastForward(20_000);
    expect(await phaseOf(page, "scenova")).toBe("connecting");
    await page.clock.fastForward(10_000);
    await expect.poll(() => phaseOf(page, "scenova"), LIMIT).toBe("failed");

    // A hello after the time-out still opens the tool.
    await said(reloaded, hello("scenova"));
    await expect.poll(() => phaseOf(page, "scenova"), LIMIT).toBe("ready");
    expect(await page.getByTestId("tool-screen-scenova").count()).toBe(0);
    expect(await page.getByTestId("web-frame-scenova").isVisible()).toBe(true);
    expect((await untilGot(reloaded, 1))[0]!.data.type).toBe("welcome");
    await context.close();
  });

  it("keeps opened frames mounted, and closes a switched-off tool's link with its pending question", async () => {
    const served = routes({ [SCENOVA_HOST]: () => toolPage(hello("scenova")), [GLYPHANE_HOST]: () => toolPage(hello("glyphane")) });
    const dev = developerPage();
    const { page, context } = await openShell({ ...dev.fake, tools_state: { value: { tools: [SCENOVA, GLYPHANE] } }, hub_close_web_unsaved: { value: null } }, served, {
      storage: dev.storage,
    });
    await expect.poll(() => phaseOf(page, "scenova"), LIMIT).toBe("ready");
    await page.getByTestId("tab-glyphane").click();
    await expect.poll(() => phaseOf(page, "glyphane"), LIMIT).toBe("ready");
    await page.getByTestId("tab-scenova").click();
    expect(await page.getByTestId("tool-panel-glyphane").isHidden()).toBe(true);
    expect(await page.getByTestId("web-frame-glyphane").count()).toBe(1);
    expect(served.requests.filter((url) => new URL(url).host === SCENOVA_HOST)).toHaveLength(1);
    expect((await logsOf(page)).filter((line) => line.event === "web-link.ready").map((line) => line.data.toolId)).toEqual(["scenova", "glyphane"]);

    // The hub asks before quitting: Scenova answers, Glyphane is switched off before it does.
    const scenova = await toolFrame(page, SCENOVA_HOST);
    await scenova.evaluate(() => ((window as unknown as { unsaved: unknown }).unsaved = { dirty: true, documents: [{ title: "Poster" }] }));
    await untilListening(page, "hub://close-query");
    await emit(page, "hub://close-query", {});
    const glyphane = await toolFrame(page, GLYPHANE_HOST);
    await glyphane.waitForFunction(() => (window as unknown as { got: Array<{ data: { type: string } }> }).got.some((entry) => entry.data.type === "query_unsaved"), undefined, {
      polling: 50,
    });
    await page.getByTestId("switches-toggle").click();
    await page.getByTestId("switch-glyphane.tool").click();
    await expect.poll(() => argsOf(page, "hub_close_web_unsaved"), LIMIT).toEqual([
      {
        tools: [
          { toolId: "scenova", dirty: true, unknown: false, documents: [{ title: "Poster", path: null }] },
          { toolId: "glyphane", dirty: false, unknown: true, documents: [] },
        ],
      },
    ]);
    expect(await page.getByTestId("web-frame-glyphane").count()).toBe(0);
    expect((await untilLog(page, (line) => line.data.message === "unsaved query failed; using the tab's last state")).data).toMatchObject({
      toolId: "glyphane",
      error: "the tool's frame closed",
    });
    // Switched on again, it is mounted at once (hidden) with a new frame.
    await page.getByTestId("switch-glyphane.tool").click();
    await expect.poll(() => page.getByTestId("web-frame-glyphane").count(), LIMIT).toBe(1);
    expect(await page.getByTestId("tool-panel-glyphane").isHidden()).toBe(true);
    await context.close();
  });

  it("takes a flood of messages: the title and notices once per frame, requests answered one by one, its log lines bounded", async () => {
    const served = routes({ [SCENOVA_HOST]: () => toolPage(hello("scenova")) });
    const { page, context } = await openShell({ ...defaultAnswers(), tools_state: { value: { tools: [SCENOVA] } } }, served, { clock: true });
    await expect.poll(() => phaseOf(page, "scenova"), LIMIT).toBe("ready");
    const frame = await toolFrame(page, SCENOVA_HOST);
    await untilGot(frame, 1);
    // The page's frames come only when the test moves the clock on, past the log window that
    // the hello opened.
    await page.clock.pauseAt(Date.now() + 5_000);
    await page.evaluate(() => {
      const seen: string[] = [];
      Object.defineProperty(window, "__tabLabels", { value: seen });
      const tab = document.querySelector("[data-testid=tab-scenova]")!;
      const label = () => `${tab.querySelector("[data-testid=tab-title-scenova]")?.textContent}, ${tab.querySelector("[data-testid=tab-dirty-scenova]") ? "dirty" : "saved"}`;
      new MutationObserver(() => seen.push(label())).observe(tab, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    const labels = () => page.evaluate(() => [...(window as unknown as { __tabLabels: string[] }).__tabLabels]);
    const shownNotices = () => page.getByTestId("notice").evaluateAll((cards) => cards.map((card) => card.querySelector("p")!.textContent));

    // One burst: 30 titles, 30 notices and 30 requests of an unknown type, interleaved.
    const burst = (from: number, count: number, withTitles: boolean) =>
      frame.evaluate(
        ([first, n, titles]) => {
          const say = (window as unknown as { say(m: unknown): void }).say;
          for (let i = first; i < first + n; i++) {
            if (titles) say({ tessary: 1, type: "title", title: `Poster ${i}`, dirty: i % 2 === 0 });
            say({ tessary: 1, type: "notify", title: `Saved ${i}`, tone: "info" });
            if (titles) say({ tessary: 1, type: "flood", id: i });
          }
        },
        [from, count, withTitles] as const,
      );
    await burst(1, 30, true);
    const got = (await untilGot(frame, 31)).slice(1).map((entry) => entry.data);
    expect(got).toEqual(Array.from({ length: 30 }, (_, k) => ({ tessary: 1, type: "reply", id: k + 1, ok: false, error: { code: "unknown_type", message: "unknown type flood" } })));
    expect([await labels(), await shownNotices()]).toEqual([[], []]);
    await page.clock.runFor(20);
    await expect.poll(labels, LIMIT).toEqual(["Poster 30, dirty"]);
    await expect.poll(shownNotices, LIMIT).toEqual(["Saved 27", "Saved 28", "Saved 29", "Saved 30"]);

    // Five more frames of notices: the log window that the first frame's notices opened lets 20
    // of the tool's lines through and counts the other 4 when it closes.
    for (let round = 0; round < 5; round++) {
      await burst(100 + 10 * round, 10, false);
      await page.clock.runFor(20);
    }
    await expect.poll(shownNotices, LIMIT).toEqual(["Saved 146", "Saved 147", "Saved 148", "Saved 149"]);
    const toolLines = async () => (await logsOf(page)).filter((line) => line.data.toolId === "scenova");
    expect((await toolLines()).map((line) => line.event)).toEqual(["web-link.ready", ...Array<string>(20).fill("tool.notice")]);
    await page.clock.runFor(1000);
    const dropped = await untilLog(page, (line) => line.data.message === "log lines dropped");
    expect(dropped.data).toEqual({ toolId: "scenova", dropped: 4, limit: 20, windowMs: 1000, message: "log lines dropped" });
    expect(await labels()).toHaveLength(1);
    await context.close();
  });

  it("shows why a tool cannot open, refreshes on its schedule and on request, and opens once an address comes", async () => {
    const served = routes({ [SCENOVA_HOST]: () => toolPage(hello("scenova")) });
    const local = row("scenova", "http://localhost:4999/", "http://localhost:4999");
    const { page, context } = await openShell(
      { ...defaultAnswers(), tools_state: { value: { tools: [local] } }, tools_refresh: { value: { tools: [local] } } },
      served,
      { clock: true },
    );
    const screen = page.getByTestId("tool-screen-scenova");
    await screen.waitFor();
    expect(await screen.getAttribute("data-screen")).toBe("unavailable");
    expect(await page.getByTestId("tool-screen-title-scenova").textContent()).toBe("Scenova can't open yet");
    expect(await page.getByTestId("tool-screen-detail-scenova").textContent()).toBe(
      "Tessary could not get Scenova from the Korvane servers. Check your internet connection, then try again.",
    );
    expect((await untilLog(page, (line) => line.data.message === "web tool has no address")).data).toEqual({
      toolId: "scenova",
      state: "invalid",
      key: "tools catalog",
      reason: "local http addresses only in developer builds",
      message: "web tool has no address",
    });
    const refreshes = async () => (await argsOf(page, "tools_refresh")).length;
    await expect.poll(refreshes, LIMIT).toBe(1);
    await page.clock.fastForward(20_000);
    await expect.poll(refreshes, LIMIT).toBe(2);

    // "Try again": one refresh, the button busy until it ends; this one brings an address.
    await answerWith(page, "tools_refresh", { hold: true });
    const button = page.getByTestId("tool-try-again-scenova");
    await button.click();
    await untilHeld(page, "tools_refresh");
    expect(await button.isDisabled()).toBe(true);
    await releaseHeld(page, "tools_refresh", { value: { tools: [SCENOVA] } });
    await expect.poll(() => phaseOf(page, "scenova"), LIMIT).toBe("ready");
    expect(await refreshes()).toBe(3);
    // The refreshes still scheduled went with the screen.
    await page.clock.fastForward(300_000);
    expect(await refreshes()).toBe(3);
    await context.close();
  });
});

describe("the editor's tab", () => {
  async function rectOf(page: Page) {
    return page.getByTestId("native-surface-lumetto").evaluate((element) => {
      const box = element.getBoundingClientRect();
      return { x: Math.round(box.left), y: Math.round(box.top), width: Math.round(box.width), height: Math.round(box.height) };
    });
  }
  const sets = (page: Page) => argsOf(page, "native_surface_set") as Promise<Array<{ toolId: string; surface: string; rect: unknown; scale: number; covers: unknown[] }>>;

  it("tells the hub where the editor goes: the rectangle while shown, none when left, one update per frame", async () => {
    // Keeps the page's media queries, so that the test can say what a move to another screen says.
    const keepQueries = (page: Page) =>
      page.addInitScript(() => {
        const queries: MediaQueryList[] = [];
        const original = window.matchMedia.bind(window);
        Object.defineProperty(window, "__queries", { value: queries });
        window.matchMedia = (media: string) => {
          const query = original(media);
          queries.push(query);
          return query;
        };
      });
    const { page, context } = await openShell(defaultAnswers(), routes({}), { before: keepQueries });
    await page.getByTestId("tab-lumetto").click();
    await expect.poll(async () => (await sets(page)).length, LIMIT).toBe(1);
    const rect = await rectOf(page);
    expect(rect.width).toBeGreaterThan(0);
    expect(await sets(page)).toEqual([{ toolId: "lumetto", surface: "lumetto", rect, scale: 1, covers: [] }]);

    // Leaving the tab: no rectangle; coming back: the same rectangle again.
    await page.getByTestId("tab-scenova").click();
    await expect.poll(async () => (await sets(page)).at(-1), LIMIT).toEqual({ toolId: "lumetto", surface: "lumetto", rect: null, scale: 1, covers: [] });
    await page.getByTestId("tab-lumetto").click();
    await expect.poll(async () => (await sets(page)).length, LIMIT).toBe(3);
    expect((await sets(page))[2]).toEqual({ toolId: "lumetto", surface: "lumetto", rect, scale: 1, covers: [] });

    // A window resize changes the element's size too: both lead to one update.
    await page.setViewportSize({ width: 1180, height: 720 });
    await expect.poll(async () => (await sets(page)).length, LIMIT).toBe(4);
    await frames(page, 3);
    const resized = await rectOf(page);
    expect(resized).not.toEqual(rect);
    expect(await sets(page)).toHaveLength(4);
    expect((await sets(page))[3]).toEqual({ toolId: "lumetto", surface: "lumetto", rect: resized, scale: 1, covers: [] });

    // Another pixel density: the same rectangle with the new scale.
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setDeviceMetricsOverride", { width: 1180, height: 720, deviceScaleFactor: 2, mobile: false });
    // Headless Chromium changes the ratio without telling the resolution query that a window moved
    // to another screen hears from; the test tells the page's live queries.
    await page.evaluate(() => {
      // A copy: each change makes the page ask a new query.
      for (const query of [...(window as unknown as { __queries: MediaQueryList[] }).__queries]) {
        if (query.media.includes("resolution")) query.dispatchEvent(new Event("change"));
      }
    });
    await expect.poll(async () => (await sets(page)).at(-1), LIMIT).toEqual({ toolId: "lumetto", surface: "lumetto", rect: resized, scale: 2, covers: [] });

    // A failed placement is logged, and nothing else happens.
    await answerWith(page, "native_surface_set", { error: "no surface" });
    await page.getByTestId("tab-scenova").click();
    expect((await untilLog(page, (line) => line.data.message === "shell.native-surface-set-failed")).data).toEqual({
      toolId: "lumetto",
      surface: "lumetto",
      error: "no surface",
      message: "shell.native-surface-set-failed",
    });
    await context.close();
  });

  it("tells the hub what the page shows over the editor: a menu, a notice, a drawer over everything", async () => {
    // The chat panel closed: the account menu lies over the tool area.
    const { fake, storage } = developerPage({ "hub.ai-chat": false });
    const { page, context } = await openShell(
      { ...fake, auth_state: { value: { status: "signed_in", user: { id: "user-7", email: "ann@example.com", name: "Ann" } } } },
      routes({}),
      { storage },
    );
    await page.getByTestId("tab-lumetto").click();
    await expect.poll(async () => (await sets(page)).length, LIMIT).toBe(1);
    const rect = await rectOf(page);
    const boxOf = (testId: string) =>
      page.getByTestId(testId).first().evaluate((element) => {
        const box = element.getBoundingClientRect();
        const half = (value: number) => Math.floor(value + 0.5);
        return { x: half(box.left), y: half(box.top), width: half(box.width), height: half(box.height) };
      });
    const lastCovers = async () => (await sets(page)).at(-1)?.covers;

    // The account menu, open and closed again.
    await page.getByTestId("account-button").click();
    await page.getByTestId("account-menu").waitFor();
    await frames(page, 3);
    const menu = await boxOf("account-menu");
    expect(menu.y).toBeLessThan(rect.y + 10);
    await expect.poll(lastCovers, LIMIT).toEqual([menu]);
    expect((await sets(page)).at(-1)).toMatchObject({ rect, scale: 1 });
    await page.keyboard.press("Escape");
    await expect.poll(lastCovers, LIMIT).toEqual([]);

    // A notice, where it rests once it has moved in; gone when dismissed.
    await emit(page, "web://content", { kind: "link", host: "example.com" });
    await page.getByTestId("notice").waitFor();
    await page.getByTestId("notice").evaluate((card) => Promise.all(card.getAnimations().map((animation) => animation.finished)));
    await frames(page, 3);
    const notice = await boxOf("notice");
    await expect.poll(lastCovers, LIMIT).toEqual([notice]);
    await page.getByTestId("notice").getByRole("button", { name: "Dismiss" }).click();
    await expect.poll(lastCovers, LIMIT).toEqual([]);

    // The switches drawer is a modal dialog over the whole page.
    await page.getByTestId("switches-toggle").click();
    await page.getByTestId("switches-panel").waitFor();
    const viewport = await page.evaluate(() => ({ x: 0, y: 0, width: innerWidth, height: innerHeight }));
    await expect.poll(lastCovers, LIMIT).toEqual([viewport]);
    await page.keyboard.press("Escape");
    await expect.poll(lastCovers, LIMIT).toEqual([]);

    // Layers while another tab shows are nobody's business: nothing more is sent.
    await page.getByTestId("tab-scenova").click();
    await expect.poll(async () => (await sets(page)).at(-1)?.rect, LIMIT).toBeNull();
    const count = (await sets(page)).length;
    await emit(page, "web://content", { kind: "link", host: "example.com" });
    await page.getByTestId("notice").waitFor();
    await frames(page, 3);
    expect(await sets(page)).toHaveLength(count);
    await context.close();
  });

  it("shows the editor's state and installation, and acts on it once per press", async () => {
    const { page, context } = await openShell(
      { ...defaultAnswers(), tools_install: { error: "The download host could not be reached." }, native_surface_restart: { hold: true } },
      routes({}),
    );
    const view = page.getByTestId("editor-status");
    const title = page.getByTestId("editor-status-title");
    const detail = page.getByTestId("editor-status-detail");

    // The view asks for the status once; an event that comes first wins over the late answer.
    await answerWith(page, "native_surface_status", { hold: true });
    const lumettoReport = (fields: Message) => ({ tools: [{ toolId: "lumetto", kind: "native", ...fields }] });
    await page.getByTestId("tab-lumetto").click();
    await untilHeld(page, "native_surface_status");
    expect(await title.textContent()).toBe("Starting Lumetto…");
    await expect.poll(() => page.evaluate(() => (window as unknown as { __tessaryFake: { listeners(e: string): number } }).__tessaryFake.listeners("native://status")), LIMIT).toBe(2);
    await emit(page, "native://status", { toolId: "lumetto", status: "not_installed", reason: "Lumetto is not installed." });
    await emit(page, "tools://state", lumettoReport({ state: "downloading", progress: { received: 150, total: 100 } }));
    await expect.poll(() => title.textContent(), LIMIT).toBe("Downloading Lumetto… 100 %");
    expect(await page.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("100");
    await releaseHeld(page, "native_surface_status", { value: { toolId: "lumetto", status: "ready" } });
    await emit(page, "tools://state", lumettoReport({ state: "downloading", progress: { received: 50, total: 0 } }));
    await expect.poll(() => title.textContent(), LIMIT).toBe("Downloading Lumetto… 0 %");
    expect(await view.getAttribute("data-screen")).toBe("downloading");

    // Nothing on offer for this computer; then a version on offer, whose install fails.
    await emit(page, "tools://state", lumettoReport({ state: "available" }));
    await expect.poll(() => detail.textContent(), LIMIT).toBe("Lumetto is not available for this computer yet.");
    await emit(page, "tools://state", lumettoReport({ state: "not_installed", available: "2.4.0" }));
    await expect.poll(() => detail.textContent(), LIMIT).toBe("Install Lumetto 2.4.0 to design with it in Tessary.");
    await page.getByTestId("editor-install").click();
    await expect.poll(() => page.getByTestId("editor-install-error").textContent(), LIMIT).toBe("The download host could not be reached.");
    expect(await page.getByTestId("editor-install").isEnabled()).toBe(true);
    expect(await argsOf(page, "tools_install")).toEqual([{ toolId: "lumetto" }]);

    // Crashed: two quick presses of the restart button send one restart.
    await emit(page, "native://status", { toolId: "lumetto", status: "crashed", reason: "Lumetto quit with signal 11." });
    await expect.poll(() => title.textContent(), LIMIT).toBe("Lumetto stopped");
    expect([await detail.textContent(), await view.getAttribute("data-tone")]).toEqual(["Lumetto quit with signal 11.", "danger"]);
    expect(await page.getByTestId("editor-status-badge").count()).toBe(1);
    const restart = page.getByTestId("editor-restart");
    await restart.evaluate((button) => {
      (button as HTMLButtonElement).click();
      (button as HTMLButtonElement).click();
    });
    await untilHeld(page, "native_surface_restart");
    expect(await restart.isDisabled()).toBe(true);
    await releaseHeld(page, "native_surface_restart", { error: "the editor could not start" });
    await expect.poll(() => page.getByTestId("editor-restart-error").textContent(), LIMIT).toBe("the editor could not start");
    expect(await argsOf(page, "native_surface_restart")).toEqual([{ toolId: "lumetto" }]);
    expect((await logsOf(page)).filter((line) => line.event === "tool.lumetto.restart-clicked").map((line) => line.data)).toEqual([{ toolId: "lumetto" }]);

    // Not responding: "Wait" holds until the editor answers again; the next spell asks again.
    await emit(page, "native://status", { toolId: "lumetto", status: "not_responding" });
    await page.getByTestId("editor-wait").click();
    await expect.poll(() => detail.textContent(), LIMIT).toBe("Waiting for Lumetto. A long operation can keep it busy for a while.");
    expect(await page.getByTestId("editor-wait").count()).toBe(0);
    await emit(page, "native://status", { toolId: "lumetto", status: "ready" });
    await expect.poll(() => title.textContent(), LIMIT).toBe("Lumetto");
    expect(await detail.textContent()).toBe("Opening the editor…");
    await emit(page, "native://status", { toolId: "lumetto", status: "not_responding" });
    await page.getByTestId("editor-wait").waitFor();
    await context.close();
  });
});

describe("a tool panel's error boundary", () => {
  async function openPanels(first: string) {
    const page = await suite.browser().newPage();
    await page.setContent('<div id="root"></div>');
    await page.addScriptTag({ content: inject("panelsHarness") });
    await page.evaluate((id) => (window as unknown as { PanelsHarness: { mount(id: string): Promise<void> } }).PanelsHarness.mount(id), first);
    const logs = () =>
      page.evaluate(() =>
        (window as unknown as { __fake: { calls: Array<{ command: string; args: unknown }> } }).__fake.calls
          .filter((call) => call.command === "hub_log")
          .map((call) => call.args as { event: string; data: Message }),
      );
    return { page, logs };
  }

  it("keeps a throwing view to its panel, logs it, and reloads it from nothing", async () => {
    const { page, logs } = await openPanels("crashy");
    await page.getByTestId("crashy-more").click();
    await page.getByTestId("crashy-more").click();
    expect(await page.getByTestId("crashy-count").textContent()).toBe("2");
    await page.getByTestId("crashy-break").click();
    const card = page.getByTestId("tool-crashed-crashy");
    await card.waitFor();
    expect(await card.textContent()).toContain("Crashy stopped working");
    expect(await card.textContent()).toContain("The other tools are not affected. The error was written to the hub log.");
    expect(await page.getByTestId("tool-crashed-message-crashy").textContent()).toBe("the view broke");
    let crashed: { event: string; data: Message } | undefined;
    await expect.poll(async () => (crashed = (await logs()).find((line) => line.event === "tool.crashed")) !== undefined, LIMIT).toBe(true);
    expect(crashed!.data).toMatchObject({ toolId: "crashy", message: "the view broke" });
    expect(String(crashed!.data.stack)).toContain("the view broke");
    expect(String(crashed!.data.componentStack)).toContain("CrashyView");

    // The other panel is not touched; a view that fails to load fails the same way, and reloading
    // it loads it again.
    await page.getByTestId("show-lazy").click();
    await page.getByTestId("tool-crashed-lazy").waitFor();
    expect(await page.getByTestId("tool-crashed-message-lazy").textContent()).toBe("the chunk did not load");
    await page.getByTestId("tool-reload-lazy").click();
    await page.getByTestId("lazy-view").waitFor();

    // "Reload tool" builds a new view: nothing of the old one's state is kept.
    await page.getByTestId("show-crashy").click();
    await page.getByTestId("tool-reload-crashy").click();
    expect(await page.getByTestId("crashy-count").textContent()).toBe("0");
    // A thrown value that is no error shows its text form.
    await page.getByTestId("crashy-throw-text").click();
    await expect.poll(() => page.getByTestId("tool-crashed-message-crashy").textContent(), LIMIT).toBe("a thrown text");
    await page.close();
  });

  it("shows the engine's sentence without the code it quotes, and logs the whole message", async () => {
    const { page, logs } = await openPanels("crashy");
    await page.getByTestId("crashy-throw-engine").click();
    await page.getByTestId("tool-crashed-crashy").waitFor();
    expect(await page.getByTestId("tool-crashed-message-crashy").textContent()).toBe("null is not an object");
    let crashed: { event: string; data: Message } | undefined;
    await expect.poll(async () => (crashed = (await logs()).find((line) => line.event === "tool.crashed")) !== undefined, LIMIT).toBe(true);
    expect(crashed!.data).toMatchObject({ toolId: "crashy", message: "null is not an object (evaluating 'n.adult.length')" });
    expect(String(crashed!.data.stack)).toContain("evaluating 'n.adult.length'");
    await page.close();
  });
});
