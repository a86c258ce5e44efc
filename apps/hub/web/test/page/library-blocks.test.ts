// The library's building blocks in Chromium: the virtual grid, the dialog frame and the storage
// sender, each mounted on a bare page served from loopback (which also plays object storage).
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { PNG, useLibraryServer } from "./library-server";
import { pressWebKitGtkTab } from "./webkit-keys";

const server = useLibraryServer();
const open = () => server.open();

type Harness = {
  LibraryHarness: {
    mountGrid(options: object): void;
    mountDialog(options: object): void;
    mountDebounce(delay: number): void;
    put(url: string, size: number, headers: Record<string, string>, abortOn?: string): Promise<unknown>;
    saveLink(url: string, name?: string, started?: () => void): Promise<void>;
  };
  __harness: { endCalls: number; layouts: unknown[]; closes: number; items: number; debounced: string[]; typed: number };
};

const cardIndexes = (page: Page) =>
  page.locator("[data-testid=library-card]").evaluateAll((cards) => cards.map((card) => Number(card.getAttribute("data-index"))));

/** Waits until the grid has drawn `count` cards: a new list's rows around the view come a frame
 * after those in it. */
async function drawn(page: Page, count: number) {
  await page.waitForFunction((wanted) => document.querySelectorAll("[data-testid=library-card]").length === wanted, count);
}

async function scrollTo(page: Page, top: number) {
  await page.getByTestId("library-scroller").evaluate((element, to) => (element.scrollTop = to), top);
}

describe("virtual grid", () => {
  it("keeps the drawn cards to the visible rows and the overscan wherever 500 items are scrolled", async () => {
    const page = await open();
    await page.evaluate(() => (window as unknown as Harness).LibraryHarness.mountGrid({ count: 500 }));
    const grid = page.getByTestId("library-grid");
    await grid.waitFor();
    await drawn(page, 24);
    // 1,000 pixels wide less the margins: 4 columns at a stride of 275; 600 high: 4 visible rows.
    expect(await grid.getAttribute("data-columns")).toBe("4");
    expect(await page.evaluate(() => (window as unknown as Harness).__harness.layouts)).toEqual([{ columns: 4, maxColumns: 7 }]);
    const rows = Math.ceil(500 / 4);
    expect(await grid.evaluate((element) => element.getBoundingClientRect().height)).toBe(rows * 275 - 12);
    expect(await cardIndexes(page)).toEqual(Array.from({ length: 24 }, (_, i) => i));

    const bound = (4 + 2 * 2) * 4;
    for (const row of [1, 10, 37, 60, 90, 120, rows]) {
      await scrollTo(page, row * 275);
      // The bottom stops the scroll short of the last rows.
      const top = await page.getByTestId("library-scroller").evaluate((element) => element.scrollTop);
      const first = Math.max(0, Math.floor(top / 275) - 2) * 4;
      await page.waitForFunction((expected) => document.querySelector("[data-testid=library-card]")?.getAttribute("data-index") === String(expected), first);
      const indexes = await cardIndexes(page);
      expect(indexes.length, `row ${row}`).toBeLessThanOrEqual(bound);
      expect(indexes[0]).toBe(first);
      expect(indexes).toEqual(Array.from({ length: indexes.length }, (_, i) => first + i));
    }
    // Cards are placed with transforms on the row and column grid.
    const last = page.locator("[data-testid=library-card][data-index='499']");
    expect(await last.evaluate((card) => (card.parentElement as HTMLElement).style.transform)).toBe(`translate(${Math.round(3 * 245)}px, ${124 * 275}px)`);
    await page.close();
  });

  it("tells the drawing which items lie in the rows seen while the list is at its top", async () => {
    const page = await open();
    await page.evaluate(() => (window as unknown as Harness).LibraryHarness.mountGrid({ count: 500 }));
    await drawn(page, 24);
    // 600 pixels high at a stride of 275: 4 rows of 4 seen at the top, then 2 rows of overscan.
    const atTop = () => page.locator("[data-testid=library-card]").evaluateAll((cards) => cards.map((card) => card.getAttribute("data-at-top") === "true"));
    expect(await atTop()).toEqual(Array.from({ length: 24 }, (_, i) => i < 16));
    await scrollTo(page, 275 * 30);
    await page.waitForFunction(() => document.querySelector("[data-testid=library-card]")?.getAttribute("data-index") === "112");
    expect((await atTop()).every((top) => !top)).toBe(true);
    await page.close();
  });

  it("draws nothing new while scrolling within a row", async () => {
    const page = await open();
    await page.evaluate(() => (window as unknown as Harness).LibraryHarness.mountGrid({ count: 500 }));
    await scrollTo(page, 275 * 8);
    await page.waitForFunction(() => document.querySelector("[data-testid=library-card]")?.getAttribute("data-index") === "24");
    const card = await page.locator("[data-testid=library-card][data-index='40']").elementHandle();
    await page.evaluate(() => {
      const grid = document.querySelector("[data-testid=library-grid]")!;
      const seen = { mutations: 0 };
      Object.defineProperty(window, "__mutations", { value: seen });
      new MutationObserver((records) => (seen.mutations += records.length)).observe(grid, { childList: true, subtree: true, attributes: true });
    });
    await scrollTo(page, 275 * 8 + 200);
    // Two frames later the scroll has been handled.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(await page.evaluate(() => (window as unknown as { __mutations: { mutations: number } }).__mutations.mutations)).toBe(0);
    expect(await card!.evaluate((element) => element.isConnected)).toBe(true);
    await page.close();
  });

  it("asks for more once per page as the end comes near", async () => {
    const page = await open();
    await page.evaluate(() => (window as unknown as Harness).LibraryHarness.mountGrid({ count: 100, pageSize: 100, total: 500 }));
    await page.getByTestId("library-grid").waitFor();
    const state = () => page.evaluate(() => ({ ...(window as unknown as Harness).__harness }));
    expect((await state()).endCalls).toBe(0);
    for (let loaded = 200; loaded <= 500; loaded += 100) {
      await scrollTo(page, 1e6);
      await page.waitForFunction((count) => (window as unknown as Harness).__harness.items === count, loaded);
    }
    // At the end of the full list: scrolling back and forth near it asks no more.
    await scrollTo(page, 1e6);
    await page.waitForFunction(() => (window as unknown as Harness).__harness.endCalls === 5);
    await scrollTo(page, 275 * 120);
    await page.waitForFunction(() => document.querySelector("[data-testid=library-card]")?.getAttribute("data-index") === "472");
    await scrollTo(page, 1e6);
    await page.waitForFunction(() => document.querySelector("[data-testid=library-card]")?.getAttribute("data-index") === "480");
    expect(await state()).toMatchObject({ endCalls: 5, items: 500 });
    await page.close();
  });

  it("lays a fixed count out within what fits", async () => {
    const page = await open();
    await page.evaluate(() => (window as unknown as Harness).LibraryHarness.mountGrid({ count: 30, columns: 10 }));
    expect(await page.getByTestId("library-grid").getAttribute("data-columns")).toBe("7");
    await page.evaluate(() => (document.getElementById("root")!.style.width = "532px"));
    await page.waitForFunction(() => document.querySelector("[data-testid=library-grid]")?.getAttribute("data-columns") === "3");
    expect(await page.evaluate(() => (window as unknown as Harness).__harness.layouts)).toEqual([
      { columns: 7, maxColumns: 7 },
      { columns: 3, maxColumns: 3 },
    ]);
    await page.close();
  });
});

describe("dialog frame", () => {
  it("keeps focus inside, closes on Escape, the close button and the backdrop, and gives focus back", async () => {
    const page = await open();
    await page.evaluate(() => (window as unknown as Harness).LibraryHarness.mountDialog({}));
    await page.getByTestId("opener").click();
    const dialog = page.getByTestId("harness-dialog");
    await dialog.waitFor();
    expect(await dialog.getAttribute("aria-modal")).toBe("true");
    expect(await page.getByRole("dialog", { name: "A dialog" }).getAttribute("aria-describedby")).toBeTruthy();
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("data-testid") ?? document.activeElement?.getAttribute("aria-label"));
    expect(await focused()).toBe("Close");
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("name");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("ok");
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Close");
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("ok");
    // Shift+Tab as WebKitGTK gives it (key "Unidentified", code "Tab") goes round the same way.
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Close");
    await pressWebKitGtkTab(page, { shift: true });
    expect(await focused()).toBe("ok");

    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await focused()).toBe("opener");

    await page.getByTestId("opener").click();
    await page.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await focused()).toBe("opener");

    await page.getByTestId("opener").click();
    // A press that starts inside the dialog and ends on the backdrop does not close it.
    const box = (await dialog.boundingBox())!;
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    expect(await dialog.isVisible()).toBe(true);
    await page.getByTestId("harness-dialog-backdrop").click({ position: { x: 5, y: 5 } });
    await dialog.waitFor({ state: "detached" });
    expect(await focused()).toBe("opener");
    expect(await page.evaluate(() => (window as unknown as Harness).__harness.closes)).toBe(3);
    await page.close();
  });

  it("ignores Escape and the backdrop while not dismissible, and focuses the asked element first", async () => {
    const page = await open();
    await page.evaluate(() => (window as unknown as Harness).LibraryHarness.mountDialog({ dismissible: false, initialFocus: "[data-testid=cancel]" }));
    await page.getByTestId("opener").click();
    const dialog = page.getByTestId("harness-dialog");
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("cancel");
    await page.keyboard.press("Escape");
    await page.getByTestId("harness-dialog-backdrop").click({ position: { x: 5, y: 5 } });
    expect(await page.getByRole("button", { name: "Close" }).isDisabled()).toBe(true);
    expect(await dialog.isVisible()).toBe(true);
    expect(await page.evaluate(() => (window as unknown as Harness).__harness.closes)).toBe(0);
    await page.close();
  });

  it("leaves Escape to a modal <dialog> opened over it", async () => {
    const page = await open();
    await page.evaluate(() => (window as unknown as Harness).LibraryHarness.mountDialog({ asks: true }));
    await page.getByTestId("opener").click();
    const dialog = page.getByTestId("harness-dialog");
    await dialog.getByTestId("ask").click();
    const prompt = page.getByTestId("native-prompt");
    await prompt.waitFor();
    await page.keyboard.press("Escape");
    await prompt.waitFor({ state: "detached" });
    expect(await dialog.isVisible()).toBe(true);
    expect(await page.evaluate(() => (window as unknown as Harness).__harness.closes)).toBe(0);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.close();
  });

  it("swallows Tab when nothing inside can take focus", async () => {
    const page = await open();
    await page.evaluate(() => (window as unknown as Harness).LibraryHarness.mountDialog({ empty: true }));
    await page.getByTestId("opener").click();
    await page.getByTestId("harness-dialog").waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("harness-dialog");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("harness-dialog");
    await page.close();
  });
});

describe("debounced value", () => {
  it("hands on only the final text of typing that pauses shorter than the delay", async () => {
    const page = await server.browser.newPage();
    await page.clock.install({ time: new Date("2025-01-01T00:00:00Z") });
    await page.goto(`${server.base}/`);
    await page.waitForFunction(() => "LibraryHarness" in window);
    // Time moves only when the test says so.
    await page.clock.pauseAt(new Date("2025-01-02T00:00:00Z"));
    await page.evaluate(() => (window as unknown as Harness).LibraryHarness.mountDebounce(250));
    const field = page.getByTestId("typed");
    await field.waitFor();
    let typed = await page.evaluate(() => (window as unknown as Harness).__harness.typed);
    for (const key of "sun") {
      await field.press(key);
      typed += 1;
      await page.waitForFunction((count) => (window as unknown as Harness).__harness.typed === count, typed);
      await page.clock.runFor(200);
    }
    expect(await page.evaluate(() => (window as unknown as Harness).__harness.debounced)).toEqual([""]);
    await page.clock.runFor(60);
    await page.waitForFunction(() => (window as unknown as Harness).__harness.debounced.length === 2);
    expect(await page.evaluate(() => (window as unknown as Harness).__harness.debounced)).toEqual(["", "sun"]);

    await page.evaluate(() => (window as unknown as Harness).LibraryHarness.mountDebounce(0));
    await field.press("a");
    await field.press("b");
    await page.waitForFunction(() => (window as unknown as Harness).__harness.debounced.at(-1) === "ab");
    expect((await page.evaluate(() => (window as unknown as Harness).__harness.debounced)).slice(2)).toEqual(["", "a", "ab"]);
    await page.close();
  });
});

describe("storage sender", () => {
  type PutResult = { ok: boolean; progress: Array<[number, number]>; name?: string; message?: string };
  const put = (page: Page, path: string, size: number, headers: Record<string, string> = {}, abortOn?: string) =>
    page.evaluate(
      ([url, bytes, sent, abort]) => (window as unknown as Harness).LibraryHarness.put(url, bytes, sent, abort) as Promise<PutResult>,
      [`${server.base}${path}`, size, headers, abortOn] as const,
    );

  it("sends the file with exactly the given headers and reports progress up to the total", async () => {
    const page = await open();
    const size = 3 * 1024 * 1024;
    const result = await put(page, "/storage/ok", size, { "x-upload-token": "t1" });
    expect(result.ok).toBe(true);
    expect(result.progress.at(-1)).toEqual([size, size]);
    const got = server.received.find((entry) => entry.path === "/storage/ok")!;
    expect(got).toMatchObject({ method: "PUT", bytes: size });
    expect(got.headers["x-upload-token"]).toBe("t1");
    await page.close();
  });

  it("fails with the storage's status, and with an abort failure when aborted", async () => {
    const page = await open();
    expect(await put(page, "/storage/forbidden", 10)).toMatchObject({ ok: false, name: "Error", message: "Storage answered 403" });

    server.hang.add("/storage/hang");
    const hung = server.nextRequest();
    const pending = put(page, "/storage/hang", 1024, {}, "__abortPut");
    await hung;
    await page.evaluate(() => (window as unknown as { __abortPut(): void }).__abortPut());
    expect(await pending).toMatchObject({ ok: false, name: "AbortError", message: "Aborted" });
    await page.close();
  });

  it("fails with a network error when the storage cannot be reached", async () => {
    const page = await open();
    // A loopback port nothing listens on.
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    const result = await page.evaluate(
      (url) => (window as unknown as Harness).LibraryHarness.put(url, 10, {}) as Promise<PutResult>,
      `http://127.0.0.1:${port}/storage/x`,
    );
    expect(result).toMatchObject({ ok: false, message: "Network error during upload" });
    await page.close();
  });
});

describe("saveLink", () => {
  /**
   * Saves an address under a name (none for null); answers each link clicked (kept from following it), how it
   * ended, and whether `started` was called (and the link not clicked yet) before the file came.
   */
  const save = (page: Page, url: string, name: string | null = "Logo.png") =>
    page.evaluate(
      async ({ address, name }) => {
        const seen: Array<{ href: string; download: string; rel: string; inDocument: boolean; bytes: number }> = [];
        const pending: Array<Promise<void>> = [];
        document.addEventListener(
          "click",
          (event) => {
            const link = event.target as HTMLAnchorElement;
            const entry = { href: link.href, download: link.download, rel: link.rel, inDocument: link.isConnected, bytes: -1 };
            seen.push(entry);
            event.preventDefault();
            // What the link's address holds while the download starts.
            pending.push(fetch(link.href).then(async (answer) => void (entry.bytes = (await answer.arrayBuffer()).byteLength)));
          },
          { capture: true, once: true },
        );
        let failure: string | null = null;
        let startedBeforeClick: boolean | null = null;
        try {
          await (window as unknown as Harness).LibraryHarness.saveLink(address, name ?? undefined, () => (startedBeforeClick = seen.length === 0));
        } catch (error) {
          failure = (error as Error).message;
        }
        await Promise.all(pending);
        return { seen, failure, left: document.querySelectorAll("a").length, startedBeforeClick };
      },
      { address: url, name },
    );

  it("clicks a hidden link with the name and noopener once, and removes it", async () => {
    const page = await open();
    const own = `${server.base}/storage/file.png`;
    expect(await save(page, own)).toEqual({
      seen: [{ href: own, download: "Logo.png", rel: "noopener", inDocument: true, bytes: PNG.length }],
      failure: null,
      left: 0,
      startedBeforeClick: true,
    });
    await page.close();
  });

  it("gives every link a name that fits a file name", async () => {
    const page = await open();
    const own = `${server.base}/storage/file.png`;
    const names: Array<[string | null, string]> = [
      [null, "download"],
      ["  ", "download"],
      [`${"港".repeat(100)}.lucollection`, `${"港".repeat(80)}.lucollection`],
    ];
    for (const [name, download] of names) expect((await save(page, own, name)).seen[0]?.download, String(name)).toBe(download);
    await page.close();
  });

  it("downloads a file of another origin from a temporary address of the page's own", async () => {
    const page = await open();
    // The same server under another name is another origin.
    const other = server.base.replace("127.0.0.1", "localhost");
    const { seen, failure, left } = await save(page, `${other}/storage/file.png`);
    expect({ failure, left }).toEqual({ failure: null, left: 0 });
    expect(seen).toHaveLength(1);
    expect(seen[0].href).toMatch(/^blob:/);
    expect(seen[0]).toMatchObject({ download: "Logo.png", rel: "noopener", bytes: PNG.length });
    // A failure says why.
    expect(await save(page, `${other}/storage/forbidden`)).toEqual({ seen: [], failure: "Storage answered 403 Forbidden", left: 0, startedBeforeClick: true });
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    const unreachable = await save(page, `http://localhost:${port}/storage/file.png`);
    expect(unreachable.failure).toMatch(/^The file could not be read from storage: ./);
    await page.close();
  });

  it("tells that the download started while the file is still on its way", async () => {
    const page = await open();
    server.hang.add("/storage/slow");
    const arrived = server.nextRequest();
    await page.evaluate((address) => {
      const state = window as unknown as { __started: boolean };
      state.__started = false;
      void (window as unknown as Harness).LibraryHarness.saveLink(address, "Slow.png", () => (state.__started = true));
    }, `${server.base.replace("127.0.0.1", "localhost")}/storage/slow.png`);
    await arrived;
    expect(await page.evaluate(() => (window as unknown as { __started: boolean }).__started)).toBe(true);
    await page.close();
  });
});
