// A loopback server for the library's page tests: it serves the harness page (the library's
// building blocks, or the whole tab over the real hub core) and plays object storage.
import { readFileSync } from "node:fs";
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, inject } from "vitest";
import { TEST_BACKEND } from "./constants";
import { launchChromium } from "./harness";
import type { LibrarySetup } from "./library-harness";

// A real font file: what storage answers for fonts.
const FONT = readFileSync(new URL("../../node_modules/@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-normal.woff2", import.meta.url));

export interface Received {
  path: string;
  method: string;
  bytes: number;
  headers: IncomingMessage["headers"];
}

// A 1 x 1 PNG: what storage answers for previews and files.
export const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");

export interface LibraryServer {
  base: string;
  browser: Browser;
  received: Received[];
  /** Resolves once the next storage request has arrived whole. */
  nextRequest(): Promise<void>;
  /** Uploads to these storage paths (prefix) never get an answer. */
  hang: Set<string>;
  /** Storage requests that the page closed before they had their answer, by path. */
  closed: string[];
  open(options?: { clock?: boolean }): Promise<Page>;
  /** A page with the whole library tab mounted, signed in with storage here, and `setup` over that. */
  openLibrary(setup: Partial<LibrarySetup>): Promise<Page>;
  /**
   * Mounts the library tab anew on a page that `open` or `openLibrary` gave, as `openLibrary`
   * does: a fresh backend, native side and hub core (what was mounted before goes). Cheaper than a
   * new page, whose harness script the browser must load and run again.
   */
  mountLibrary(page: Page, setup: Partial<LibrarySetup>): Promise<void>;
}

export function useLibraryServer(): LibraryServer {
  let server: Server;
  const waiting: Array<() => void> = [];
  const state: LibraryServer = {
    base: "",
    browser: undefined as unknown as Browser,
    received: [],
    hang: new Set(),
    closed: [],
    nextRequest: () => new Promise<void>((resolve) => waiting.push(resolve)),
    async open() {
      const page = await state.browser.newPage({ viewport: { width: 1320, height: 800 } });
      await page.goto(`${state.base}/`);
      await page.waitForFunction(() => "LibraryHarness" in window);
      return page;
    },
    async openLibrary(setup) {
      const page = await state.open();
      await state.mountLibrary(page, setup);
      return page;
    },
    async mountLibrary(page, setup) {
      const given: LibrarySetup = { convexUrl: TEST_BACKEND, signedIn: true, storage: `${state.base}/storage`, ...setup };
      type Harness = { LibraryHarness: { mountLibrary(setup: LibrarySetup): Promise<void> } };
      await page.evaluate((mounted) => (window as unknown as Harness).LibraryHarness.mountLibrary(mounted), given);
    },
  };

  beforeAll(async () => {
    const { script, style } = inject("libraryHarness");
    server = createServer((request, response) => {
      const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
      if (path === "/") {
        response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
        response.end(
          '<!doctype html><html class="dark"><head><meta charset="utf-8"><link rel="stylesheet" href="/harness.css"></head>' +
            '<body><div id="root" style="width:1000px;height:600px"></div><script src="/harness.js"></script></body></html>',
        );
        return;
      }
      if (path === "/harness.js" || path === "/harness.css") {
        response.writeHead(200, { "content-type": path.endsWith(".js") ? "text/javascript" : "text/css" });
        response.end(path.endsWith(".js") ? script : style);
        return;
      }
      if (path.startsWith("/storage/")) {
        response.on("close", () => {
          if (!response.writableEnded) state.closed.push(path);
        });
        let bytes = 0;
        request.on("data", (chunk: Buffer) => (bytes += chunk.length));
        request.on("end", () => {
          state.received.push({ path, method: request.method ?? "", bytes, headers: request.headers });
          for (const wake of waiting.splice(0)) wake();
          if ([...state.hang].some((prefix) => path.startsWith(prefix))) return;
          // Readable from the page's other origin too, as the library's storage is.
          response.setHeader("access-control-allow-origin", "*");
          if (path === "/storage/forbidden") response.writeHead(403).end();
          else if (request.method === "GET" && path.endsWith(".png")) response.writeHead(200, { "content-type": "image/png" }).end(PNG);
          else if (request.method === "GET" && path.startsWith("/storage/font/")) response.writeHead(200, { "content-type": "font/woff2" }).end(FONT);
          else if (request.method === "GET") response.writeHead(404).end();
          else response.writeHead(200).end();
        });
        return;
      }
      response.writeHead(404).end();
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    state.base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    state.browser = await launchChromium();
  });

  afterAll(async () => {
    await state.browser?.close();
    server?.closeAllConnections();
    await new Promise<void>((resolve) => server?.close(() => resolve()));
  });
  return state;
}
