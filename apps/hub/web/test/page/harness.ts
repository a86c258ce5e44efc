// Page tests: the built page served from a loopback HTTP server the way the desktop side serves
// it (a fresh style nonce per response, the policy header with one hash per script), opened in
// Debian's Chromium driven by playwright-core, with the fake native object as its bridge.
import { createHash, randomBytes } from "node:crypto";
import { readdir, readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, inject } from "vitest";
import type { FakeAnswer } from "../../src/native/ipc-fake";

export const NONCE_PLACEHOLDER = "__TESSARY_STYLE_NONCE__";

export { TEST_BACKEND, TEST_DSN, TEST_INGEST } from "./constants";

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

function policy(nonce: string, scriptHashes: string[]): string {
  const local = ["http://localhost:*", "http://127.0.0.1:*"];
  const directives: Array<[string, string[]]> = [
    ["default-src", ["'self'"]],
    ["script-src", ["'self'", "'wasm-unsafe-eval'", ...scriptHashes]],
    ["style-src", ["'self'", "'unsafe-inline'", `'nonce-${nonce}'`]],
    ["img-src", ["'self'", "data:", "blob:", ...local]],
    ["media-src", ["'self'", "blob:", "data:"]],
    ["font-src", ["'self'", "data:", ...local]],
    ["worker-src", ["'self'", "blob:"]],
    [
      "connect-src",
      [
        "'self'",
        "https://*.convex.cloud",
        "wss://*.convex.cloud",
        "https://*.convex.site",
        ...local,
        "ws://localhost:*",
        "ws://127.0.0.1:*",
        "https://*.ingest.sentry.io",
        "https://*.ingest.us.sentry.io",
        "https://*.ingest.de.sentry.io",
      ],
    ],
    // Web tools' hosts: the maker's https hosts stand as routed "*.test" hosts in page tests.
    ["frame-src", ["https://*.test", ...local]],
    ["object-src", ["'none'"]],
    ["base-uri", ["'self'"]],
  ];
  return directives.map(([name, sources]) => [name, ...sources].join(" ")).join("; ");
}

export interface PageServer {
  url: string;
  /** The style nonces written into the pages served so far, in order. */
  nonces: string[];
  close(): Promise<void>;
}

/** Serves a built page folder on 127.0.0.1 with the desktop side's serving rules. */
export async function startPageServer(dir: string): Promise<PageServer> {
  const assets = await readdir(join(dir, "assets"));
  const scriptHashes: string[] = [];
  for (const name of assets.filter((file) => file.endsWith(".js"))) {
    const digest = createHash("sha256").update(await readFile(join(dir, "assets", name))).digest("base64");
    scriptHashes.push(`'sha256-${digest}'`);
  }
  scriptHashes.sort();
  const nonces: string[] = [];

  const server: Server = createServer(async (request, response) => {
    const origin = `http://${request.headers.host}`;
    let path = decodeURIComponent(new URL(request.url ?? "/", origin).pathname).replace(/^\/+|\/$/g, "");
    if (path === "" || !path.startsWith("assets/") || normalize(path) !== path) path = "index.html";
    let body: Buffer;
    try {
      body = await readFile(join(dir, path));
    } catch {
      path = "index.html";
      body = await readFile(join(dir, path));
    }
    const headers: Record<string, string> = {
      "content-type": CONTENT_TYPES[extname(path)] ?? "application/octet-stream",
      "access-control-allow-origin": origin,
      "cache-control": "no-store",
    };
    if (path.endsWith(".html")) {
      const nonce = randomBytes(8).readBigUInt64BE().toString();
      nonces.push(nonce);
      body = Buffer.from(body.toString("utf8").replaceAll(NONCE_PLACEHOLDER, nonce));
      headers["content-security-policy"] = policy(nonce, scriptHashes);
    }
    headers["content-length"] = String(body.length);
    response.writeHead(200, headers).end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    nonces,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

export async function launchChromium(): Promise<Browser> {
  // Playwright adds a fresh, temporary --user-data-dir of its own to every launch.
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** Answers of the fake native side that let the page come up quietly. */
export function defaultAnswers(): Record<string, FakeAnswer> {
  return {
    hub_info: {
      value: { version: "0.1.7", channel: "stable", platform: "linux", convexUrl: null, authConfigured: true },
    },
    hub_log: { value: null },
    auth_state: { value: { status: "signed_out" } },
    tools_state: { value: { tools: [] } },
    tools_refresh: { value: { tools: [] } },
    hub_update_state: { value: { enabled: false, disabledReason: "test build", state: "idle", version: null } },
    native_surface_status: { value: null },
    native_surface_set: { value: null },
    hub_telemetry_set: { value: null },
  };
}

export interface OpenOptions {
  /** Without a fake the page runs as in an ordinary browser. */
  fake?: Record<string, FakeAnswer> | null;
  /** Runs before the page script loads (for example to route requests). */
  before?: (page: Page) => Promise<unknown>;
  /** Local storage entries present before the page loads. */
  storage?: Record<string, string>;
  /** Emulates the user's request for reduced motion. */
  reducedMotion?: boolean;
  /** Appended to the page's address (a query or fragment). */
  suffix?: string;
}

export interface OpenedPage {
  context: BrowserContext;
  page: Page;
  /** Console lines and page errors seen so far. */
  console: string[];
}

/** A fresh browser context with the page loaded, the fake native object installed if asked. */
export async function openPage(browser: Browser, server: PageServer, options: OpenOptions = {}): Promise<OpenedPage> {
  const context = await browser.newContext({ reducedMotion: options.reducedMotion ? "reduce" : "no-preference" });
  const page = await context.newPage();
  const lines: string[] = [];
  page.on("console", (message) => lines.push(`${message.type()}: ${message.text()}`));
  page.on("pageerror", (error) => lines.push(`pageerror: ${error.message}`));
  await page.addInitScript(() => {
    const seen: string[] = [];
    Object.defineProperty(window, "__violations", { value: seen });
    document.addEventListener("securitypolicyviolation", (event) => {
      seen.push(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  if (options.storage) {
    await page.addInitScript((entries: Record<string, string>) => {
      if (window !== window.top || sessionStorage.getItem("__seeded")) return;
      sessionStorage.setItem("__seeded", "1");
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.storage);
  }
  if (options.fake !== undefined && options.fake !== null) {
    const setup = JSON.stringify({ answers: options.fake });
    await page.addInitScript({ content: `${inject("fakeScript")}\nTessaryFake.install(${setup});` });
  }
  await options.before?.(page);
  await page.goto(server.url + (options.suffix ?? ""));
  return { context, page, console: lines };
}

export interface SeenCall {
  command: string;
  args: unknown;
  headers: Record<string, string>;
}

/** The command calls the fake native side received, raw bodies as arrays of byte values. */
export async function callsOf(page: Page): Promise<SeenCall[]> {
  return page.evaluate(() => {
    const fake = (window as unknown as { __tessaryFake: { calls: Array<SeenCall & { raw: boolean }> } }).__tessaryFake;
    return fake.calls.map((call) => ({
      command: call.command,
      args: call.raw ? Array.from(call.args as Uint8Array) : call.args,
      headers: call.headers,
    }));
  });
}

/** The `hub_log` records the page sent, as {event, data}. */
export async function logsOf(page: Page): Promise<Array<{ event: string; data: Record<string, unknown> }>> {
  return (await callsOf(page))
    .filter((call) => call.command === "hub_log")
    .map((call) => call.args as { event: string; data: Record<string, unknown> });
}

export async function violationsOf(page: Page): Promise<string[]> {
  return page.evaluate(() => [...(window as unknown as { __violations: string[] }).__violations]);
}

/** One page server and one browser for the tests of a file. */
export function usePageSuite(): { browser(): Browser; server(): PageServer } {
  let browser: Browser | undefined;
  let server: PageServer | undefined;
  beforeAll(async () => {
    server = await startPageServer(inject("pageDir"));
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return { browser: () => browser!, server: () => server! };
}

type FakeController = {
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
  release(command: string, answer: unknown): number;
  answer(command: string, answer: unknown): void;
  held(command: string): number;
};

/** Delivers a native event to the page as the native side does. */
export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([name, value]) => (window as unknown as { __tessaryFake: FakeController }).__tessaryFake.emit(name as string, value), [event, payload]);
}

/** Waits (within the test's limit) until the page listens to an event. */
export async function untilListening(page: Page, event: string): Promise<void> {
  await page.waitForFunction((name) => (window as unknown as { __tessaryFake: FakeController }).__tessaryFake.listeners(name) > 0, event);
}

/** Sets how the fake answers a command from now on; `{hold: true}` keeps calls pending. */
export async function answerWith(page: Page, command: string, answer: FakeAnswer): Promise<void> {
  await page.evaluate(([name, value]) => (window as unknown as { __tessaryFake: FakeController }).__tessaryFake.answer(name as string, value), [command, answer] as const);
}

/** Answers every held call of a command, and later ones the same way. */
export async function releaseHeld(page: Page, command: string, answer: FakeAnswer): Promise<void> {
  await page.evaluate(([name, value]) => (window as unknown as { __tessaryFake: FakeController }).__tessaryFake.release(name as string, value), [command, answer] as const);
}

/** Waits until a command has been called held times. */
export async function untilHeld(page: Page, command: string, count = 1): Promise<void> {
  await page.waitForFunction(([name, n]) => (window as unknown as { __tessaryFake: FakeController }).__tessaryFake.held(name as string) >= (n as number), [command, count] as const);
}

/** The arguments of every call of one command, in order. */
export async function argsOf(page: Page, command: string): Promise<unknown[]> {
  return (await callsOf(page)).filter((call) => call.command === command).map((call) => call.args);
}

/** Answers that bring the page up in developer mode with the given switch overrides. */
export function developerPage(overrides: Record<string, boolean> = {}): { fake: Record<string, FakeAnswer>; storage: Record<string, string> } {
  return {
    fake: { ...defaultAnswers(), hub_info: { value: { version: "0.1.7", channel: "dev", platform: "linux", convexUrl: null, authConfigured: true } } },
    storage: { "korvane.features.overrides": JSON.stringify(overrides), "tessary.welcome-seen": "1" },
  };
}
