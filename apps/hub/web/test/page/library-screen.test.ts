// The library tab in Chromium as the hub shows it: the real hub core over the fake native side,
// the library's own transport swapped for the fake backend, loopback storage.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeLibraryBackend } from "./library-backend";
import type { LibrarySetup } from "./library-harness";
import { PNG, useLibraryServer } from "./library-server";
import { TEST_BACKEND } from "./constants";

const server = useLibraryServer();

const ITEMS: LibrarySetup["items"] = [
  { id: "a1", kind: "image", title: "Alpine Sun", tags: ["retro", "sun"], likeCount: 3, createdAt: 60 },
  { id: "f1", kind: "font", title: "Brush Script", tags: ["script"], fontFamily: "Brush", mime: "font/woff2", createdAt: 50 },
  { id: "p1", kind: "phrase", title: "Coffee quotes", lines: ["But first, coffee", "Espresso yourself"], tags: ["coffee"], mime: "text/plain", createdAt: 40 },
  { id: "x1", kind: "print", title: "Night Owl", tags: ["retro"], surfaceColor: "#fff", adult: ["profanity"], createdAt: 30 },
  { id: "m1", kind: "image", title: "My sketch", visibility: "private", mine: true, createdAt: 20 },
  { id: "t1", kind: "template", title: "Poster", width: 1080, height: 1350, createdAt: 10 },
];

type Window = {
  LibraryHarness: { mountLibrary(setup: LibrarySetup): Promise<void> };
  __libraryBackend: FakeLibraryBackend;
  __recorded: { notices: Array<{ tone: string; title: string; detail?: string }>; opened: string[] };
  __hub: {
    commands: { run(id: string, args: object): Promise<{ ok: boolean; message?: string }> };
    transfer: { send(from: string, to: string, item: object): Promise<{ ok: boolean }> };
  };
  __fake: { calls: Array<{ command: string; args: unknown; headers: Record<string, string> }> };
};

const library = (setup: Partial<LibrarySetup> = {}) => server.openLibrary({ items: ITEMS, ...setup });

const card = (page: Page, id: string) => page.locator(`[data-testid=library-card][data-item-id=${id}]`);
const shownIds = (page: Page) => page.locator("[data-testid=library-card]").evaluateAll((cards) => cards.map((entry) => entry.getAttribute("data-item-id")));
const callsOf = (page: Page, path: string) =>
  page.evaluate((wanted) => (window as unknown as Window).__libraryBackend.calls.filter((call) => call.path === wanted).map((call) => call.args), path);
const notices = (page: Page) => page.evaluate(() => (window as unknown as Window).__recorded.notices);
async function noticeTitled(page: Page, title: string) {
  await page.waitForFunction((wanted) => (window as unknown as Window).__recorded.notices.some((notice) => notice.title === wanted), title);
  return (await notices(page)).find((notice) => notice.title === title)!;
}
const backendDo = <T>(page: Page, run: (backend: FakeLibraryBackend) => T) =>
  page.evaluate(`(${run.toString()})(window.__libraryBackend)`) as Promise<T>;
async function shows(locator: Locator) {
  await locator.waitFor();
  return locator;
}

describe("library tab", () => {
  it("shows only the not-configured screen without a backend address", async () => {
    const page = await library({ convexUrl: null });
    await page.getByTestId("library-not-configured").waitFor();
    expect(await page.getByTestId("library-not-configured").innerText()).toContain("The library is not configured in this build");
    expect(await page.evaluate(() => (window as unknown as Window).__libraryBackend.connections)).toEqual([]);
    expect(await page.getByTestId("library-screen").count()).toBe(0);
    await page.close();
  });

  it("lets a signed-out user browse the public catalog and asks them to sign in for the rest", async () => {
    const page = await library({ signedIn: false, switches: { "public-private": true, "visitor-trash": true, import: true } });
    await shows(card(page, "a1"));
    expect(await page.getByTestId("library-screen").getAttribute("data-signed-in")).toBe("false");
    await page.getByTestId("library-signed-out").waitFor();
    // Adult items stay hidden; signed out there is no trash, import or upload.
    expect(await shownIds(page)).toEqual(["a1", "f1", "p1", "t1"]);
    for (const id of ["library-trash", "library-import", "library-upload"]) expect(await page.getByTestId(id).count(), id).toBe(0);
    expect(await page.getByTestId("adult-switch").getAttribute("data-status")).toBe("signed-out");

    await card(page, "a1").getByTestId("card-like").click();
    const prompt = page.getByTestId("sign-in-prompt");
    expect(await (await shows(prompt)).getByRole("heading").innerText()).toBe("Sign in to like items");
    await prompt.getByRole("button", { name: "Not now" }).click();
    await prompt.waitFor({ state: "detached" });

    await page.getByTestId("library-scope").getByRole("button", { name: "My items" }).click();
    expect(await (await shows(prompt)).getByRole("heading").innerText()).toBe("Sign in to see My items");
    await prompt.getByRole("button", { name: "Sign in" }).click();
    await page.waitForFunction(() => (window as unknown as Window).__fake.calls.some((call) => call.command === "auth_sign_in"));
    expect((await callsOf(page, "library/items:list")).every((args) => (args as { scope: string }).scope === "public")).toBe(true);
    await page.close();
  });

  it("browses by kind, search, sort, tag, row size, scope and trash", async () => {
    const page = await library({ switches: { "public-private": true, "visitor-trash": true } });
    await shows(card(page, "a1"));
    expect((await callsOf(page, "library/items:list"))[0]).toEqual({ scope: "public", sort: "newest", paginationOpts: { numItems: 60, cursor: null } });
    await page.waitForFunction(() => document.querySelector("[data-testid=library-kind-mixed]")?.textContent === "Mixed5");

    await page.getByTestId("library-kind-fonts").click();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=library-card]").length === 1);
    expect(await shownIds(page)).toEqual(["f1"]);
    expect((await callsOf(page, "library/items:list")).at(-1)).toMatchObject({ kind: "font" });
    await page.getByRole("tablist", { name: "Kind" }).press("Home");
    expect(await page.getByTestId("library-kind-mixed").getAttribute("aria-selected")).toBe("true");

    const field = page.getByTestId("library-search");
    await field.fill("  sun ");
    await page.waitForFunction(() => document.querySelector("[data-testid=library-results]")?.getAttribute("data-source") === "search");
    expect((await callsOf(page, "library/items:search")).at(-1)).toEqual({ scope: "public", query: "sun", paginationOpts: { numItems: 60, cursor: null } });
    await shows(card(page, "a1"));
    const sort = page.getByTestId("library-sort");
    expect(await sort.isDisabled()).toBe(true);
    expect(await sort.inputValue()).toBe("best");
    await field.press("Escape");
    expect(await field.inputValue()).toBe("");
    await page.waitForFunction(() => document.querySelector("[data-testid=library-results]")?.getAttribute("data-source") === "list");

    await sort.selectOption("name");
    await page.waitForFunction(() => (window as unknown as Window).__libraryBackend.calls.at(-1)?.args.sort === "name");
    await page.getByTestId("library-tag-retro").click();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=library-card]").length === 1);
    expect((await callsOf(page, "library/items:list")).at(-1)).toMatchObject({ sort: "name", tag: "retro" });
    await page.getByTestId("library-tag-retro").click();
    await shows(card(page, "t1"));

    const rowSize = page.getByTestId("library-row-size");
    expect(await rowSize.getAttribute("data-auto")).toBe("true");
    await rowSize.fill("3");
    await page.waitForFunction(() => document.querySelector("[data-testid=library-grid]")?.getAttribute("data-columns") === "3");
    expect(await page.evaluate(() => localStorage.getItem("korvane.library.cards-per-row"))).toBe("3");
    await page.getByTestId("library-row-size-auto").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=library-grid]")?.getAttribute("data-columns") !== "3");
    expect(await page.evaluate(() => localStorage.getItem("korvane.library.cards-per-row"))).toBeNull();

    await page.getByTestId("library-scope").getByRole("button", { name: "My items" }).click();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=library-card]").length === 1);
    expect(await shownIds(page)).toEqual(["m1"]);
    expect(await page.getByTestId("library-results").getAttribute("aria-label")).toBe("Mixed my items");

    await page.getByTestId("library-trash").click();
    const empty = await shows(page.getByTestId("library-empty"));
    expect(await empty.innerText()).toContain("Trash is empty");
    expect(await callsOf(page, "library/items:listTrash")).toEqual([{ paginationOpts: { numItems: 60, cursor: null } }]);
    await page.close();
  });

  it("asks for the counts and top tags again when Try again brings the first page back", async () => {
    const items = ITEMS.map((entry) => (entry.id === "m1" ? { ...entry, tags: ["sketch"] } : entry));
    const page = await library({ items, switches: { "public-private": true } });
    await shows(card(page, "a1"));
    await shows(page.getByTestId("library-tag-retro"));
    await page.waitForFunction(() => /^Mixed\d/.test(document.querySelector("[data-testid=library-kind-mixed]")?.textContent ?? ""));

    // Everything the scope asks for fails once: no results, counts or chips.
    await backendDo(page, (backend) => {
      for (const path of ["library/items:list", "library/items:counts", "library/tags:top"]) backend.fail(path, { code: "forbidden" });
    });
    await page.getByTestId("library-scope").getByRole("button", { name: "My items" }).click();
    const error = await shows(page.getByTestId("library-error"));
    await page.waitForFunction(() => document.querySelector("[data-testid=library-kind-mixed]")?.textContent === "Mixed");
    expect(await page.getByTestId("library-tags").innerText()).toContain("No tags yet");

    await error.getByRole("button", { name: "Try again" }).click();
    await shows(card(page, "m1"));
    await shows(page.getByTestId("library-tag-sketch"));
    await page.waitForFunction(() => document.querySelector("[data-testid=library-kind-mixed]")?.textContent === "Mixed1");
    expect((await callsOf(page, "library/items:counts")).at(-1)).toEqual({ scope: "private" });
    await page.close();
  });

  it("shows each result state: error with retry, empty, loading more, capped and the end", async () => {
    const many = Array.from({ length: 130 }, (_, i) => ({ id: `n${i}`, title: `Item ${i}`, createdAt: 1000 - i }));
    const page = await library({ items: many });
    await shows(card(page, "n0"));
    await backendDo(page, (backend) => backend.fail("library/items:list", { code: "forbidden" }));
    await page.getByTestId("library-kind-images").click();
    const error = await shows(page.getByTestId("library-error"));
    expect(await error.innerText()).toContain("The library could not be loaded");
    expect(await error.innerText()).toContain("You cannot do this.");
    await error.getByRole("button", { name: "Try again" }).click();
    await shows(card(page, "n0"));

    await backendDo(page, (backend) => {
      backend.capped = true;
      backend.hold("library/items:list");
    });
    await page.getByTestId("library-scroller").evaluate((element) => (element.scrollTop = 1e6));
    await shows(page.getByTestId("library-loading-more"));
    await backendDo(page, (backend) => backend.release("library/items:list"));
    // Scrolling on to the end loads the rest.
    await page.waitForFunction(() => {
      document.querySelector("[data-testid=library-scroller]")!.scrollTop = 1e6;
      return document.querySelector("[data-testid=library-capped]") !== null;
    });
    expect(await page.getByTestId("library-capped").innerText()).toBe("130 shown · over 1,000 results: refine your search");

    await page.getByTestId("library-kind-fonts").click();
    expect(await (await shows(page.getByTestId("library-empty"))).innerText()).toContain("No font in the library yet");
    await page.getByTestId("library-kind-mixed").click();
    await backendDo(page, (backend) => {
      backend.capped = false;
      backend.items = backend.items.slice(0, 5);
    });
    await page.getByTestId("library-kind-images").click();
    expect(await (await shows(page.getByTestId("library-end"))).innerText()).toBe("5 shown · end of the list");
    await page.close();
  });

  it("starts a chosen kind over in the grid's own scroll container and list, asking for its first page once", async () => {
    const page = await library();
    await shows(card(page, "a1"));
    await page.evaluate(() =>
      Object.assign(window, {
        __scroller: document.querySelector("[data-testid=library-scroller]"),
        __grid: document.querySelector("[data-testid=library-grid]"),
      }),
    );
    // The container and the list's element alike (a new list element shows the container's
    // scrollbar again).
    const sameElements = () =>
      page.evaluate(() => {
        const kept = window as unknown as { __scroller: Element; __grid: Element };
        return document.querySelector("[data-testid=library-scroller]") === kept.__scroller && document.querySelector("[data-testid=library-grid]") === kept.__grid;
      });
    const asked = (await callsOf(page, "library/items:list")).length;
    await backendDo(page, (backend) => backend.hold("library/items:list"));
    await page.getByTestId("library-kind-images").click();
    // While the page is on its way the skeleton stands in the list the cards were in, and the
    // container still overflows (one that stops overflowing loses its scrollbar, and the next
    // list brings a new one that shows itself).
    await shows(page.locator("[data-testid=library-grid] [data-testid=library-loading]"));
    expect(await sameElements()).toBe(true);
    expect(await page.getByTestId("library-scroller").evaluate((element) => element.scrollHeight - element.clientHeight)).toBeGreaterThan(0);
    expect(await page.locator("[data-testid=library-card]").count()).toBe(0);
    await backendDo(page, (backend) => backend.release("library/items:list"));
    await page.getByTestId("library-loading").waitFor({ state: "detached" });
    await shows(card(page, "a1"));
    expect(await sameElements()).toBe(true);
    expect((await callsOf(page, "library/items:list")).slice(asked)).toEqual([{ scope: "public", sort: "newest", kind: "image", paginationOpts: { numItems: 60, cursor: null } }]);
    await page.close();
  });

  it("asks a new list only for its first page while it shows its top, though the list before it was left at its end", async () => {
    const many = Array.from({ length: 150 }, (_, i) => ({ id: `n${i}`, title: `Item ${i}`, createdAt: 1000 - i }));
    const page = await library({ items: many });
    await shows(card(page, "n0"));
    await page.waitForFunction(() => {
      document.querySelector("[data-testid=library-scroller]")!.scrollTop = 1e6;
      return document.querySelector("[data-testid=library-end]") !== null;
    });
    await page.getByTestId("library-search").fill("item");
    await shows(card(page, "n0"));
    // A few frames for an ask of the next page, had the list before set one off, to go out.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)))));
    expect(await page.getByTestId("library-scroller").evaluate((element) => element.scrollTop)).toBe(0);
    expect(await callsOf(page, "library/items:search")).toEqual([{ scope: "public", query: "item", paginationOpts: { numItems: 60, cursor: null } }]);
    await page.close();
  });

  it("draws a new list's rows in view first, and the rows around them once that frame is out", async () => {
    const items = Array.from({ length: 60 }, (_, index) => ({ id: `i${index}`, kind: "image" as const, title: `Image ${index}`, createdAt: 100 - index }));
    const page = await library({ items });
    await shows(card(page, "i0"));
    await backendDo(page, (backend) => backend.hold("library/items:list"));
    await page.getByTestId("library-kind-images").click();
    await shows(page.getByTestId("library-loading"));
    // Each change to the cards: how many there are, and whether any lies below the view.
    await page.evaluate(() => {
      const seen: Array<{ cards: number; below: boolean }> = [];
      Object.defineProperty(window, "__drawings", { value: seen });
      const scroller = document.querySelector("[data-testid=library-scroller]")!;
      new MutationObserver(() => {
        const cards = [...document.querySelectorAll("[data-testid=library-card]")];
        const bottom = scroller.getBoundingClientRect().bottom;
        if (cards.length > 0) seen.push({ cards: cards.length, below: cards.some((entry) => entry.getBoundingClientRect().top >= bottom) });
      }).observe(scroller, { childList: true, subtree: true });
    });
    await backendDo(page, (backend) => backend.release("library/items:list"));
    await page.waitForFunction(() => (window as unknown as { __drawings: Array<{ below: boolean }> }).__drawings.some((entry) => entry.below));
    const drawings = await page.evaluate(() => (window as unknown as { __drawings: Array<{ cards: number; below: boolean }> }).__drawings);
    const columns = Number(await page.getByTestId("library-grid").getAttribute("data-columns"));
    expect(drawings[0].below).toBe(false);
    expect(drawings[0].cards % columns).toBe(0);
    expect(drawings.at(-1)!.cards).toBeGreaterThan(drawings[0].cards);
    await page.close();
  });

  it("fetches the pictures of the cards seen at the list's top at once, and those drawn below them lazily", async () => {
    const items = Array.from({ length: 40 }, (_, index) => ({ id: `i${index}`, kind: "image" as const, title: `Image ${index}`, createdAt: 100 - index }));
    const page = await library({ items });
    // Once the rows below the view are drawn too (they follow the first frame).
    await page.waitForFunction(() => {
      const cards = [...document.querySelectorAll("[data-testid=library-card]")];
      const view = document.querySelector("[data-testid=library-scroller]")?.getBoundingClientRect();
      return view !== undefined && cards.length > 0 && cards.every((entry) => entry.querySelector("img")) && cards.some((entry) => entry.getBoundingClientRect().top >= view.bottom);
    });
    const drawn = await page.locator("[data-testid=library-card]").evaluateAll((cards) => {
      const view = document.querySelector("[data-testid=library-scroller]")!.getBoundingClientRect();
      return cards.map((entry) => ({ seen: entry.getBoundingClientRect().top < view.bottom, loading: entry.querySelector("img")!.getAttribute("loading") }));
    });
    expect(drawn.filter((entry) => entry.seen).map((entry) => entry.loading)).toEqual(drawn.filter((entry) => entry.seen).map(() => "eager"));
    // The rows drawn below the view wait for the engine to see them come near.
    expect(drawn.at(-1)).toEqual({ seen: false, loading: "lazy" });
    await page.close();
  });

  it("keeps the loading skeleton inside the results area at every size", async () => {
    const page = await server.open();
    for (const size of [
      { width: 1280, height: 760 },
      { width: 1280, height: 420 },
      { width: 700, height: 600 },
      { width: 480, height: 300 },
    ]) {
      await page.evaluate(
        (given) => (window as unknown as Window).LibraryHarness.mountLibrary(given),
        { convexUrl: TEST_BACKEND, signedIn: false, storage: `${server.base}/storage`, items: ITEMS, hold: ["library/items:list"], size } as LibrarySetup,
      );
      await page.getByTestId("library-loading").waitFor();
      const [outer, results, skeleton] = await page.evaluate(() =>
        ["harness-box", "library-results", "library-loading"].map((id) => document.querySelector(`[data-testid=${id}]`)!.getBoundingClientRect().toJSON()),
      );
      const at = JSON.stringify(size);
      expect(results.bottom, at).toBeLessThanOrEqual(outer.bottom + 0.5);
      expect(skeleton.bottom, at).toBeLessThanOrEqual(results.bottom + 0.5);
      expect(skeleton.right, at).toBeLessThanOrEqual(results.right + 0.5);
      // Placeholder cards that do not fit are cut off at the skeleton's edge.
      expect(await page.getByTestId("library-loading").evaluate((element) => getComputedStyle(element).overflowY), at).toBe("hidden");
    }
    await page.close();
  });

  it("shows a like at once and puts it back when the backend refuses", async () => {
    const page = await library();
    const like = (await shows(card(page, "a1"))).getByTestId("card-like");
    expect(await like.getAttribute("aria-label")).toBe("Like (3)");
    await backendDo(page, (backend) => {
      backend.hold("library/likes:set");
      backend.fail("library/likes:set", { code: "rate_limit" });
    });
    await like.click();
    await page.waitForFunction(() => document.querySelector("[data-item-id=a1] [data-testid=card-like]")?.getAttribute("aria-label") === "Liked (4)");
    expect(await like.getAttribute("aria-pressed")).toBe("true");
    await backendDo(page, (backend) => backend.release("library/likes:set"));
    await page.waitForFunction(() => document.querySelector("[data-item-id=a1] [data-testid=card-like]")?.getAttribute("aria-label") === "Like (3)");
    expect(await noticeTitled(page, "Could not save the like")).toMatchObject({ tone: "error", detail: "Too many requests. Try again in a minute." });

    // Two quick clicks: the second wins even when the first fails late.
    await backendDo(page, (backend) => {
      backend.hold("library/likes:set");
      backend.fail("library/likes:set", { code: "forbidden" });
    });
    await like.click();
    await like.click();
    await backendDo(page, (backend) => backend.release("library/likes:set"));
    await page.waitForFunction(() => (window as unknown as Window).__libraryBackend.callsOf("library/likes:set").length === 3);
    await page.waitForFunction(() => (window as unknown as Window).__recorded.notices.filter((notice) => notice.title === "Could not save the like").length === 2);
    expect(await like.getAttribute("aria-label")).toBe("Like (3)");
    await page.close();
  });

  it("asks the backend as the new account at once when the user signs in", async () => {
    const page = await library({ signedIn: false, switches: { groups: true } });
    await backendDo(page, (backend) => backend.groups.push({ id: "g1", name: "Sketches", kind: "image", items: [] }));
    const sidebar = await shows(page.getByTestId("library-sidebar"));
    expect(await sidebar.innerText()).toContain("Sign in to use collections and groups.");
    await page.evaluate(() =>
      (window as unknown as { __fake: { emit(event: string, payload: unknown): void } }).__fake.emit("auth://changed", {
        status: "signed_in",
        user: { id: "user-1", email: "maker@example.test", name: "Maker" },
      }),
    );
    // The sidebar's lists are asked for with the new account's token, not refused as signed out.
    await sidebar.getByRole("button", { name: /Sketches/ }).waitFor();
    expect((await backendDo(page, (backend) => backend.callsOf("library/collections:listGroups").map((call) => call.token))).every(Boolean)).toBe(true);
    await page.close();
  });

  it("runs the owner operations with rollback and ignores stale answers", async () => {
    const page = await library({
      admin: true,
      adult: true,
      switches: { "add-tags": true, groups: true, "visitor-trash": true },
      items: ITEMS!.map((entry) => (entry.id === "m1" ? { ...entry, visibility: "public" as const } : entry)),
    });
    await backendDo(page, (backend) => backend.groups.push({ id: "g1", name: "Sketches", kind: "image", items: [] }));
    await shows(card(page, "m1"));
    await card(page, "m1").getByRole("button", { name: "Open My sketch" }).click();
    const detail = await shows(page.getByTestId("item-detail"));
    await detail.getByRole("textbox", { name: "Add tags" }).fill("Pencil, #draft");
    await detail.getByTestId("add-tags").getByRole("button", { name: "Add" }).click();
    await detail.getByRole("button", { name: "#draft" }).waitFor();
    expect((await callsOf(page, "library/items:update")).at(-1)).toEqual({ id: "m1", tags: ["pencil", "draft"] });

    await detail.getByRole("region", { name: "Add to group" }).getByRole("button", { name: "Add" }).click();
    await noticeTitled(page, "Added “My sketch” to the group");
    expect(await callsOf(page, "library/collections:setGroupItem")).toEqual([{ id: "g1", itemId: "m1", member: true }]);

    await detail.getByTestId("detail-trash").click();
    await noticeTitled(page, "Moved “My sketch” to Trash");
    await page.getByTestId("item-detail").waitFor({ state: "detached" });
    await card(page, "m1").waitFor({ state: "detached" });
    await page.getByTestId("library-trash").click();
    await (await shows(card(page, "m1"))).getByRole("button", { name: "Restore" }).click();
    await noticeTitled(page, "Restored “My sketch”");
    await card(page, "m1").waitFor({ state: "detached" });
    await page.getByTestId("library-trash").click();

    // Hiding fails: the card comes back where it was.
    const before = await shownIds(page);
    await backendDo(page, (backend) => backend.fail("library/admin:hide", { code: "forbidden" }));
    await card(page, "f1").getByTestId("owner-menu-button").click();
    await page.getByTestId("owner-hide").click();
    await noticeTitled(page, "Owner controls");
    await page.waitForFunction((ids) => JSON.stringify([...document.querySelectorAll("[data-testid=library-card]")].map((c) => c.getAttribute("data-item-id"))) === ids, JSON.stringify(before));

    // Two adult changes in a row: the first one's late failure does not undo the second.
    await backendDo(page, (backend) => {
      backend.hold("library/admin:setAdult");
      backend.fail("library/admin:setAdult", { code: "forbidden" });
    });
    await card(page, "a1").getByTestId("owner-menu-button").click();
    await page.getByTestId("owner-adult-drugs").click();
    await shows(card(page, "a1").getByTestId("card-adult"));
    await card(page, "a1").getByTestId("owner-menu-button").click();
    expect(await page.getByTestId("owner-adult-drugs").getAttribute("aria-checked")).toBe("true");
    await page.getByTestId("owner-not-adult").click();
    await card(page, "a1").getByTestId("card-adult").waitFor({ state: "detached" });
    await backendDo(page, (backend) => backend.release("library/admin:setAdult"));
    await page.waitForFunction(() => (window as unknown as Window).__recorded.notices.filter((notice) => notice.title === "Owner controls").length === 2);
    expect(await card(page, "a1").getByTestId("card-adult").count()).toBe(0);
    expect(await callsOf(page, "library/admin:setAdult")).toEqual([
      { id: "a1", adult: ["drugs"] },
      { id: "a1", adult: [] },
    ]);
    await page.close();
  });

  it("hides adult items until the user confirms their age, and writes the setting", async () => {
    const page = await library();
    await shows(card(page, "a1"));
    const toggle = page.getByTestId("adult-switch");
    /** The knob's room to the track's start and end edges, once it has slid. */
    const knob = () =>
      toggle.getByTestId("adult-switch-knob").evaluate(async (element) => {
        await Promise.all(element.getAnimations().map((animation) => animation.finished));
        const [own, track] = [element.getBoundingClientRect(), element.parentElement!.getBoundingClientRect()];
        return { start: own.left - track.left, end: track.right - own.right };
      });
    await page.waitForFunction(() => document.querySelector("[data-testid=adult-switch]")?.getAttribute("data-status") === "known");
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    // Off: the knob at the track's start, inside it.
    const off = await knob();
    expect(off.start).toBeGreaterThanOrEqual(0);
    expect(off.start).toBeLessThan(off.end);
    expect(await card(page, "x1").count()).toBe(0);
    await toggle.click();
    const confirm = await shows(page.getByTestId("adult-confirm"));
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await confirm.getByRole("button", { name: "I am 18 or older" }).click();
    await shows(card(page, "x1"));
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    // On: at its end, as far inside as it was from the start.
    expect(await knob()).toEqual({ start: off.end, end: off.start });
    expect(await callsOf(page, "library/settings:setAdult")).toEqual([{ on: true }]);
    expect(await card(page, "x1").locator("[data-surface]").getAttribute("data-light")).toBe("true");
    await toggle.click();
    await card(page, "x1").waitFor({ state: "detached" });
    expect(await callsOf(page, "library/settings:setAdult")).toEqual([{ on: true }, { on: false }]);
    await page.close();
  });

  it("uploads one file with progress and publishes it", async () => {
    const page = await library({ admin: true });
    await shows(card(page, "a1"));
    await page.getByTestId("library-upload").click();
    const dialog = await shows(page.getByTestId("upload-dialog"));
    expect(await dialog.getByTestId("upload-publish").isChecked()).toBe(true);
    await dialog.getByTestId("upload-file").setInputFiles([{ name: "Sunrise.png", mimeType: "image/png", buffer: Buffer.alloc(256 * 1024, 7) }]);
    expect(await dialog.getByTestId("upload-title").inputValue()).toBe("Sunrise");
    expect(await dialog.getByTestId("upload-kind").inputValue()).toBe("print");
    await dialog.locator("input[placeholder='retro, outdoors, coffee']").fill("Dawn, sky");
    await dialog.getByTestId("upload-submit").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=upload-job]")?.getAttribute("data-status") === "done");
    expect(await dialog.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("100");
    expect(await dialog.getByTestId("upload-submit").isDisabled()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Close", exact: true }).last().isVisible()).toBe(true);
    expect(await noticeTitled(page, "Added “Sunrise”")).toMatchObject({ tone: "success", detail: "Published to the public catalog." });
    expect(await callsOf(page, "library/uploads:begin")).toEqual([
      { kind: "print", fileName: "Sunrise.png", size: 256 * 1024, contentType: "image/png", title: "Sunrise", tags: ["dawn", "sky"] },
    ]);
    expect((await callsOf(page, "library/admin:publish")).length).toBe(1);
    expect(server.received.some((entry) => entry.method === "PUT" && entry.bytes === 256 * 1024)).toBe(true);
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await shows(page.locator("[data-testid=library-card]", { hasText: "Sunrise" }));
    await page.close();
  });

  it("publishes on a retry what an upload made when only its publishing failed, as the form shows it, and makes no second item", async () => {
    for (const phrases of [false, true]) {
      const page = await library({ admin: true });
      await shows(card(page, "a1"));
      await backendDo(page, (backend) => backend.fail("library/admin:publish", { code: "forbidden" }));
      await page.getByTestId("library-upload").click();
      const dialog = await shows(page.getByTestId("upload-dialog"));
      const tagsField = dialog.getByRole("textbox", { name: "Tags (comma-separated)" });
      await tagsField.fill("Dawn, sky");
      const making = phrases ? "library/items:createPhrase" : "library/uploads:finish";
      await page.evaluate((path) => (window as unknown as Window).__libraryBackend.hold(path), making);
      if (phrases) {
        await dialog.getByTestId("upload-kind").selectOption("phrase");
        await dialog.getByTestId("upload-lines").fill("One\nTwo");
      } else {
        await dialog.getByTestId("upload-file").setInputFiles([{ name: "Sunrise.png", mimeType: "image/png", buffer: PNG }]);
      }
      await dialog.getByTestId("upload-submit").click();
      await page.waitForFunction((path) => (window as unknown as Window).__libraryBackend.held(path) === 1, making);
      // Changed while the item is being made: the item is made as it was asked for.
      await dialog.getByTestId("upload-title").fill("Changed on the way");
      await tagsField.fill("other");
      await backendDo(page, (backend) => backend.release("library/items:createPhrase"));
      await backendDo(page, (backend) => backend.release("library/uploads:finish"));
      const told = "You cannot do this. It was added to My items but not published.";
      if (phrases) await dialog.getByRole("alert").filter({ hasText: told }).waitFor();
      else await page.waitForFunction(() => document.querySelector("[data-testid=upload-job]")?.getAttribute("data-status") === "error");
      if (!phrases) expect(await dialog.getByTestId("upload-job").locator("p").textContent()).toBe(told);
      // The form shows the item as it was made, and no longer changes it: it says why.
      const title = phrases ? "Phrases" : "Sunrise";
      const fields = [dialog.getByTestId("upload-kind"), dialog.getByTestId("upload-title"), tagsField, ...(phrases ? [dialog.getByTestId("upload-lines")] : [])];
      for (const field of fields) {
        expect(await field.isDisabled(), `phrases: ${phrases}`).toBe(true);
        expect(await field.getAttribute("aria-describedby")).toBe("library-upload-made");
      }
      expect(await page.locator("#library-upload-made").textContent()).toBe("Already added to My items as shown.");
      expect([await dialog.getByTestId("upload-kind").inputValue(), await dialog.getByTestId("upload-title").inputValue(), await tagsField.inputValue()]).toEqual([
        phrases ? "phrase" : "print",
        title,
        "dawn, sky",
      ]);
      if (phrases) expect(await dialog.getByTestId("upload-lines").inputValue()).toBe("One\nTwo");
      await dialog.getByTestId("upload-submit").click();
      expect(await noticeTitled(page, `Added “${title}”`)).toMatchObject({ detail: "Published to the public catalog." });
      expect((await callsOf(page, phrases ? "library/items:createPhrase" : "library/uploads:begin")).length, `phrases: ${phrases}`).toBe(1);
      expect((await callsOf(page, "library/admin:publish")).length, `phrases: ${phrases}`).toBe(2);
      expect(await backendDo(page, (backend) => backend.items.filter((entry) => entry.mine && entry.id.startsWith("new")).map(({ title, tags, visibility }) => ({ title, tags, visibility })))).toEqual(
        [{ title, tags: ["dawn", "sky"], visibility: "public" }],
      );
      // Done: the fields are the form's again.
      if (phrases) expect(await dialog.getByTestId("upload-title").isDisabled()).toBe(false);
      await page.close();
    }
  });

  it("after Cancel upload sends nothing more of the batch, shows the press at once, and says what became of an item made all the same", async () => {
    const png = (name: string) => ({ name, mimeType: "image/png", buffer: PNG });
    // [what, admin, import, how the batch is set up before its submit, the call the cancel comes
    // during, the job's or the form's text, the notice]
    const cases: Array<[string, boolean, boolean, (dialog: Locator) => Promise<void>, string, string, { title: string; detail: string }]> = [
      [
        "a file to publish",
        true,
        false,
        (dialog) => dialog.getByTestId("upload-file").setInputFiles([png("Sunrise.png")]),
        "library/uploads:finish",
        "Cancelled. It was added to My items but not published.",
        { title: "Upload cancelled", detail: "“Sunrise” was added to My items but not published." },
      ],
      [
        "a file for My items",
        true,
        false,
        async (dialog) => {
          await dialog.getByTestId("upload-file").setInputFiles([png("Sunrise.png")]);
          await dialog.getByTestId("upload-publish").uncheck();
        },
        "library/uploads:finish",
        "Cancelled. It was added to My items.",
        { title: "Upload cancelled", detail: "“Sunrise” was added to My items." },
      ],
      [
        "a phrase list written to publish",
        true,
        false,
        async (dialog) => {
          await dialog.getByTestId("upload-kind").selectOption("phrase");
          await dialog.getByTestId("upload-lines").fill("One\nTwo");
        },
        "library/items:createPhrase",
        "Cancelled. It was added to My items but not published.",
        { title: "Upload cancelled", detail: "“Phrases” was added to My items but not published." },
      ],
      [
        "an import, its second file a phrase list",
        false,
        true,
        (dialog) => dialog.getByTestId("upload-file").setInputFiles([png("one.png"), { name: "lines.txt", mimeType: "text/plain", buffer: Buffer.from("First\n") }, png("three.png")]),
        "library/items:createPhrase",
        "Cancelled. It was added to My items.",
        { title: "Import cancelled", detail: "2 of 3 files were added to My items: “one.png” and “lines”." },
      ],
    ];
    for (const [what, admin, importing, prepare, making, told, notice] of cases) {
      const page = await library({ admin, switches: { import: true } });
      await shows(card(page, "a1"));
      await page.getByTestId(importing ? "library-import" : "library-upload").click();
      const dialog = await shows(page.getByTestId("upload-dialog"));
      await prepare(dialog);
      await page.evaluate((path) => (window as unknown as Window).__libraryBackend.hold(path), making);
      await dialog.getByTestId("upload-submit").click();
      await page.waitForFunction((path) => (window as unknown as Window).__libraryBackend.held(path) === 1, making);
      const sent = await backendDo(page, (backend) => backend.calls.length);
      await dialog.getByRole("button", { name: "Cancel upload" }).click();
      // At once: nothing offers to cancel again, and the batch says it is being cancelled.
      expect(await dialog.getByRole("button", { name: "Cancel upload" }).count(), what).toBe(0);
      expect(await dialog.getByTestId("upload-submit").textContent(), what).toBe("Cancelling…");
      expect(await dialog.getByTestId("upload-submit").isDisabled(), what).toBe(true);
      // The call under way makes its item all the same.
      await backendDo(page, (backend) => backend.release("library/items:createPhrase"));
      await backendDo(page, (backend) => backend.release("library/uploads:finish"));
      expect(await noticeTitled(page, notice.title), what).toMatchObject({ tone: "info", ...notice });
      // After the press only the results are read again, with what was added.
      await page.waitForFunction((from) => (window as unknown as Window).__libraryBackend.calls.slice(from).some((call) => call.path === "library/items:list"), sent);
      const later = (await backendDo(page, (backend) => backend.calls.map((call) => [call.kind, call.path]))).slice(sent);
      expect(later.filter(([kind, path]) => kind !== "query" && !/^library\/files:(previewUrls|fontUrls)$/.test(path)), what).toEqual([]);
      if (importing) {
        const jobs = await dialog.getByTestId("upload-job").evaluateAll((entries) => entries.map((job) => [job.getAttribute("data-status"), job.querySelector("p")?.textContent ?? null]));
        expect(jobs, what).toEqual([
          ["done", null],
          ["cancelled", told],
          ["queued", null],
        ]);
      } else if (making === "library/items:createPhrase") {
        expect(await dialog.getByRole("alert").textContent(), what).toBe(told);
      } else {
        expect(await dialog.getByTestId("upload-job").getAttribute("data-status"), what).toBe("cancelled");
        expect(await dialog.getByTestId("upload-job").locator("p").textContent(), what).toBe(told);
      }
      expect(await dialog.getByTestId("upload-submit").textContent(), what).toBe(importing ? "Import" : making === "library/items:createPhrase" ? "Save phrases" : "Upload");
      expect(await backendDo(page, (backend) => backend.items.filter((entry) => entry.id.startsWith("new")).map((entry) => entry.visibility)), what).toEqual(
        importing ? ["private", "private"] : ["private"],
      );
      await page.close();
    }
  });

  it("keeps the dialog and its jobs open through a double-click on Cancel upload", async () => {
    // Cancelled while the file is on its way to storage (the cancel ends at once) and while the
    // item is being made (it ends when the backend answers).
    for (const during of ["storage", "finish"]) {
      const page = await library({ admin: true });
      await shows(card(page, "a1"));
      await page.getByTestId("library-upload").click();
      const dialog = await shows(page.getByTestId("upload-dialog"));
      await dialog.getByTestId("upload-file").setInputFiles([{ name: "Sunrise.png", mimeType: "image/png", buffer: PNG }]);
      if (during === "storage") {
        server.hang.add("/storage/put/");
        const arrived = server.nextRequest();
        await dialog.getByTestId("upload-submit").click();
        await arrived;
      } else {
        await backendDo(page, (backend) => backend.hold("library/uploads:finish"));
        await dialog.getByTestId("upload-submit").click();
        await page.waitForFunction(() => (window as unknown as Window).__libraryBackend.held("library/uploads:finish") === 1);
      }
      await dialog.getByRole("button", { name: "Cancel upload" }).dblclick();
      await backendDo(page, (backend) => backend.release("library/uploads:finish"));
      await page.waitForFunction(() => document.querySelector("[data-testid=upload-job]")?.getAttribute("data-status") === "cancelled");
      server.hang.clear();
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      expect(await page.getByTestId("upload-dialog").count(), during).toBe(1);
      expect(await dialog.getByTestId("upload-job").locator("p").textContent(), during).toBe(
        during === "storage" ? "Cancelled." : "Cancelled. It was added to My items but not published.",
      );
      // The button that closes is a press of its own.
      await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
      await page.getByTestId("upload-dialog").waitFor({ state: "detached" });
      await page.close();
    }
  });

  it("imports several files one after another, goes on past a refused one, and aborts", async () => {
    const page = await library({ switches: { import: true } });
    await shows(card(page, "a1"));
    await backendDo(page, (backend) => void (backend.refusedFiles = ["bad.png"]));
    await page.getByTestId("library-import").click();
    const dialog = await shows(page.getByTestId("upload-dialog"));
    expect(await dialog.getByTestId("upload-publish").count()).toBe(0);
    const png = (name: string) => ({ name, mimeType: "image/png", buffer: PNG });
    await dialog.getByTestId("upload-file").setInputFiles([png("one.png"), png("bad.png"), { name: "lines.txt", mimeType: "text/plain", buffer: Buffer.from("First\r\n\r\n Second \n") }]);
    expect(await dialog.getByRole("combobox", { name: "Kind of lines.txt" }).inputValue()).toBe("phrase");
    await dialog.getByTestId("upload-submit").click();
    await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=upload-job]")].every((job) => job.getAttribute("data-status") !== "queued" && job.getAttribute("data-status") !== "uploading"));
    const statuses = await dialog.getByTestId("upload-job").evaluateAll((jobs) => jobs.map((job) => [job.getAttribute("data-status"), job.querySelector("p")?.textContent ?? null]));
    expect(statuses).toEqual([
      ["done", null],
      ["error", "This file type is not accepted for this kind."],
      ["done", null],
    ]);
    expect(await noticeTitled(page, "Added 2 items")).toMatchObject({ detail: "Saved to My items." });
    expect((await callsOf(page, "library/items:createPhrase")).at(-1)).toEqual({ title: "lines", lines: ["First", "Second"] });

    // A new batch: the upload hangs at storage until it is cancelled.
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    await page.getByTestId("library-import").click();
    server.hang.add("/storage/put/");
    const arrived = server.nextRequest();
    await dialog.getByTestId("upload-file").setInputFiles([png("slow.png"), png("later.png")]);
    await dialog.getByTestId("upload-submit").click();
    await arrived;
    await dialog.getByRole("button", { name: "Cancel upload" }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=upload-job]")?.getAttribute("data-status") === "cancelled");
    server.hang.clear();
    const jobs = await dialog.getByTestId("upload-job").evaluateAll((entries) => entries.map((job) => [job.getAttribute("data-status"), job.querySelector("p")?.textContent ?? null]));
    expect(jobs).toEqual([
      ["cancelled", "Cancelled."],
      ["queued", null],
    ]);
    expect((await callsOf(page, "library/uploads:abort")).length).toBe(1);
    await page.close();
  });

  it("lets the owner review suggested tags", async () => {
    const page = await library({ admin: true, switches: { "add-tags": true } });
    await backendDo(page, (backend) => {
      backend.suggestions.push({ id: "s1", tag: "mountain", itemId: "a1", itemTitle: "Alpine Sun" }, { id: "s2", tag: "owl", itemId: "x1" });
    });
    await page.getByTestId("library-review").click();
    const dialog = await shows(page.getByTestId("review-dialog"));
    await dialog.getByTestId("review-row").first().waitFor();
    expect(await dialog.getByTestId("review-row").allInnerTexts()).toEqual([expect.stringContaining("#mountain"), expect.stringContaining("x1")]);
    await dialog.getByTestId("review-row").first().getByRole("button", { name: "Approve" }).click();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=review-row]").length === 1);
    await dialog.getByRole("button", { name: "Reject" }).click();
    await shows(dialog.getByText("No tags waiting."));
    expect(await callsOf(page, "library/admin:approveTag")).toEqual([{ id: "s1" }]);
    expect(await callsOf(page, "library/admin:rejectTag")).toEqual([{ id: "s2" }]);
    await page.close();
  });

  it("sends an item to another tool through the hub's transfers", async () => {
    const page = await library({ switches: { "use-in-app": true } });
    await (await shows(card(page, "a1"))).getByTestId("card-bridge").click();
    await page.waitForFunction(() => (window as unknown as Window).__fake.calls.some((call) => call.command === "transfer_put"));
    const put = await page.evaluate(() => (window as unknown as Window).__fake.calls.find((call) => call.command === "transfer_put")!);
    expect(JSON.parse(put.headers["x-tessary-meta"])).toMatchObject({ name: "Alpine Sun", mime: "image/png", to: "lumetto" });
    await page.waitForFunction(() => (window as unknown as Window).__recorded.opened.includes("lumetto"));

    // Brennic is switched off in this build.
    await card(page, "a1").getByRole("button", { name: "Open Alpine Sun" }).click();
    await (await shows(page.getByTestId("item-detail"))).getByRole("button", { name: "Style in Brennic" }).click();
    expect(await noticeTitled(page, "Style in Brennic: not available in this build")).toMatchObject({ tone: "info" });
    await page.close();
  });

  it("answers the search and open-item commands of the command registry", async () => {
    const page = await library();
    await shows(card(page, "a1"));
    const run = (id: string, args: object) => page.evaluate(([command, given]) => (window as unknown as Window).__hub.commands.run(command, given), [id, args] as const);
    expect(await run("library.search", { query: "brush", kind: "fonts" })).toMatchObject({ ok: true, message: 'Searching the library for "brush".' });
    await page.waitForFunction(() => (document.querySelector("[data-testid=library-search]") as HTMLInputElement | null)?.value === "brush");
    expect(await page.getByTestId("library-kind-fonts").getAttribute("aria-selected")).toBe("true");
    await page.waitForFunction(() => document.querySelector("[data-testid=library-results]")?.getAttribute("data-source") === "search");
    expect(await page.evaluate(() => (window as unknown as Window).__recorded.opened)).toContain("library");

    await run("library.open-item", { id: "t1" });
    const detail = await shows(page.getByTestId("item-detail"));
    expect(await detail.getByRole("heading", { level: 2 }).innerText()).toBe("Poster");
    await detail.getByRole("button", { name: "Close" }).first().click();
    await run("library.open-item", { id: "nope" });
    expect(await noticeTitled(page, "Item not found")).toMatchObject({ tone: "error", detail: "nope" });
    await page.close();
  });

  it("keeps images saved from other tools for the session and adds them to My items", async () => {
    const page = await library();
    await shows(card(page, "a1"));
    await page.evaluate(() => {
      const revoked: string[] = [];
      const revoke = URL.revokeObjectURL.bind(URL);
      URL.revokeObjectURL = (url: string) => {
        revoked.push(url);
        revoke(url);
      };
      Object.defineProperty(window, "__revoked", { value: revoked });
    });
    const send = (name: string) =>
      page.evaluate(
        (file) => (window as unknown as Window).__hub.transfer.send("scenova", "library", { kind: "image", name: file, mime: "image/png", blob: new Blob([new Uint8Array(2048)], { type: "image/png" }) }),
        name,
      );
    expect(await send("mockup.final.png")).toMatchObject({ ok: true });
    expect(await send("second.png")).toMatchObject({ ok: true });
    const strip = await shows(page.getByTestId("library-saved"));
    expect(await strip.getByRole("heading").innerText()).toBe("Saved from tools (2)");
    const first = strip.getByTestId("inbox-item").first();
    expect(await first.getAttribute("data-from")).toBe("scenova");
    expect(await first.getAttribute("data-bytes")).toBe("2048");
    expect(await first.innerText()).toContain("From Scenova · 2.0 KB");
    const thumbnail = await first.getByRole("img").getAttribute("src");

    await first.getByTestId("inbox-save").click();
    expect(await noticeTitled(page, "Added “mockup.final”")).toMatchObject({ tone: "success", detail: "Saved to My items." });
    expect(await callsOf(page, "library/uploads:begin")).toEqual([
      { kind: "image", fileName: "mockup.final.png", size: 2048, contentType: "image/png", title: "mockup.final" },
    ]);
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=inbox-item]").length === 1);
    // The card that went released its thumbnail's temporary address.
    expect(await page.evaluate(() => (window as unknown as { __revoked: string[] }).__revoked)).toContain(thumbnail);

    await strip.getByRole("button", { name: "Remove second.png" }).click();
    await strip.waitFor({ state: "detached" });
    await page.close();
  });
});
