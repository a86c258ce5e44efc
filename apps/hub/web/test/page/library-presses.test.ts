// The library's controls that start work, pressed as impatient users do, in Chromium over the
// real hub core: a double-click does the work once, a press while the work runs does nothing,
// a held Enter presses once, and another item's action or another action of the same item
// works at once.
import type { Download, Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeLibraryBackend } from "./library-backend";
import type { LibrarySetup } from "./library-harness";
import { useLibraryServer } from "./library-server";

const server = useLibraryServer();

const ITEMS: LibrarySetup["items"] = [
  { id: "a1", kind: "image", title: "Alpine Canyon", tags: ["retro"], createdAt: 40 },
  { id: "a2", kind: "image", title: "Golden Forest", tags: ["retro"], createdAt: 30 },
  { id: "t1", kind: "template", title: "Poster", createdAt: 20 },
  { id: "t2", kind: "template", title: "Flyer", createdAt: 10 },
];
const GROUPS: LibrarySetup["groups"] = [{ id: "g1", name: "Canyons", kind: "image", items: [] }];
const SWITCHES = { "use-in-app": true, "public-private": true, groups: true, "add-tags": true };

type Window = {
  __libraryBackend: FakeLibraryBackend;
  __hub: {
    transfer: { send(from: string, to: string, item: object): Promise<{ ok: boolean }> };
    notify(toolId: string | null, notice: { tone: string; title: string }): void;
  };
  __recorded: { notices: Array<{ tone: string; title: string }>; opened: string[] };
  __fake: { calls: Array<{ command: string; headers: Record<string, string> }> };
};

const card = (page: Page, id: string) => page.locator(`[data-testid=library-card][data-item-id=${id}]`);
const detail = (page: Page) => page.getByTestId("item-detail");
async function shows(locator: Locator) {
  await locator.waitFor();
  return locator;
}
const callsOf = (page: Page, path: string) =>
  page.evaluate((wanted) => (window as unknown as Window).__libraryBackend.calls.filter((call) => call.path === wanted).map((call) => call.args), path);
const commands = (page: Page, command: string) =>
  page.evaluate((wanted) => (window as unknown as Window).__fake.calls.filter((call) => call.command === wanted).length, command);
const noticesTitled = (page: Page, title: string) =>
  page.evaluate((wanted) => (window as unknown as Window).__recorded.notices.filter((notice) => notice.title === wanted).length, title);
/** Holds a backend path's calls, or releases them. */
const holding = (page: Page, path: string, held: boolean) =>
  page.evaluate(
    ([wanted, hold]) => {
      const backend = (window as unknown as Window).__libraryBackend;
      if (hold) backend.hold(wanted);
      else backend.release(wanted);
    },
    [path, held] as const,
  );
const backendDo = <T>(page: Page, run: (backend: FakeLibraryBackend) => T) => page.evaluate(`(${run.toString()})(window.__libraryBackend)`) as Promise<T>;
async function openDetail(page: Page, id: string, title: string) {
  await (await shows(card(page, id))).getByRole("button", { name: `Open ${title}` }).click();
  return shows(detail(page));
}
/** Waits until a control's work has settled: it is no longer busy. */
async function settled(control: Locator) {
  await control.evaluate((element) => new Promise<void>((resolve) => {
    const check = () => (element.getAttribute("aria-busy") === "true" ? requestAnimationFrame(check) : resolve());
    check();
  }));
}

/** The downloads the page started, by their file names; `stop` lets the page go. */
function downloads(page: Page): string[] & { stop(): void } {
  const names: string[] = [];
  const seen = (download: Download) => names.push(download.suggestedFilename());
  page.on("download", seen);
  return Object.assign(names, { stop: () => void page.off("download", seen) });
}

interface Row {
  what: string;
  setup?: Partial<LibrarySetup>;
  /** A backend path held while the double-click comes: work that a fake in the page would end before it. */
  hold?: string;
  /** Opens what holds the control; answers the control. */
  control: (page: Page) => Promise<Locator>;
  /** The work done once the control's work has settled: each count must be one. */
  done: (page: Page, saved: string[]) => Promise<Record<string, number>>;
}

const ROWS: Row[] = [
  {
    what: "a card's Download",
    control: async (page) => (await shows(card(page, "a1"))).getByTestId("card-download"),
    done: async (page, saved) => ({ "address asked": (await callsOf(page, "library/files:downloadUrl")).length, "file saved": saved.length }),
  },
  {
    what: "the item view's Download",
    control: async (page) => (await openDetail(page, "a1", "Alpine Canyon")).getByTestId("detail-download"),
    done: async (page, saved) => ({ "address asked": (await callsOf(page, "library/files:downloadUrl")).length, "file saved": saved.length }),
  },
  {
    what: "Copy to My items",
    control: async (page) => (await openDetail(page, "a1", "Alpine Canyon")).getByTestId("detail-copy-private"),
    done: async (page) => ({ copy: (await callsOf(page, "library/items:copyToPrivate")).length, notice: await noticesTitled(page, "Copied “Alpine Canyon” to My items") }),
  },
  {
    what: "a card's Open in Lumetto",
    control: async (page) => (await shows(card(page, "t1"))).getByRole("button", { name: "Open in Lumetto" }),
    done: async (page) => ({ "hand-off": await commands(page, "transfer_put") }),
  },
  {
    what: "Add to group",
    control: async (page) => {
      const view = await openDetail(page, "a1", "Alpine Canyon");
      return view.getByRole("region", { name: "Add to group" }).getByRole("button", { name: "Add" });
    },
    done: async (page) => ({ call: (await callsOf(page, "library/collections:setGroupItem")).length, notice: await noticesTitled(page, "Added “Alpine Canyon” to the group") }),
  },
  {
    what: "Suggest",
    hold: "library/tags:suggest",
    control: async (page) => {
      const view = await openDetail(page, "a1", "Alpine Canyon");
      await view.getByRole("textbox", { name: "Suggest a tag" }).fill("canyon");
      return view.getByRole("button", { name: "Suggest" });
    },
    done: async (page) => ({ call: (await callsOf(page, "library/tags:suggest")).length, notice: await noticesTitled(page, "Suggested") }),
  },
  {
    what: "the banner's Sign in",
    setup: { signedIn: false },
    control: async (page) => (await shows(page.getByTestId("library-signed-out"))).getByRole("button", { name: "Sign in" }),
    done: async (page) => ({ "browser sign-in": await commands(page, "auth_sign_in") }),
  },
];

describe("presses of the library's controls that start work", () => {
  it("does the work of a double-click once", async () => {
    // One page for every row, the tab mounted anew for each over a fresh backend: a page of its
    // own would cost each row the loading of the harness again.
    const page = await server.open();
    for (const row of ROWS) {
      await server.mountLibrary(page, { items: ITEMS, groups: GROUPS, switches: SWITCHES, ...row.setup });
      const saved = downloads(page);
      const control = await row.control(page);
      if (row.hold) await holding(page, row.hold, true);
      await control.dblclick();
      if (row.hold) await holding(page, row.hold, false);
      // The first press's work has been done and has settled.
      await expect.poll(async () => Object.values(await row.done(page, saved)).every((count) => count >= 1), { timeout: 10_000 }).toBe(true);
      await settled(control);
      const done = await row.done(page, saved);
      saved.stop();
      // Every row is told, not only the first that fails.
      expect.soft(done, row.what).toEqual(Object.fromEntries(Object.keys(done).map((name) => [name, 1])));
    }
    await page.close();
  });

  it("ignores a press while the work runs, and presses again once it has settled; another card's and another action work at once", async () => {
    const page = await server.openLibrary({ items: ITEMS, groups: GROUPS, switches: SWITCHES });
    const saved = downloads(page);
    await backendDo(page, (backend) => backend.hold("library/files:downloadUrl"));
    const asked = async () => ((await callsOf(page, "library/files:downloadUrl")) as Array<{ id: string }>).map((args) => args.id);

    const download = (await shows(card(page, "t1"))).getByTestId("card-download");
    await download.click();
    await page.waitForFunction(() => (window as unknown as Window).__libraryBackend.held("library/files:downloadUrl") === 1);
    expect(await download.getAttribute("aria-busy")).toBe("true");
    // A user's click comes whether or not the control is told as unavailable.
    await download.click({ force: true });
    // The same action of another card, and another action of the same card.
    await card(page, "t2").getByTestId("card-download").click();
    await card(page, "t1").getByRole("button", { name: "Open in Lumetto" }).click();
    await page.waitForFunction(() => (window as unknown as Window).__libraryBackend.held("library/files:downloadUrl") === 3);
    expect(await asked()).toEqual(["t1", "t2", "t1"]);
    expect(await card(page, "t2").getByTestId("card-download").getAttribute("aria-busy")).toBe("true");

    await backendDo(page, (backend) => backend.release("library/files:downloadUrl"));
    await settled(download);
    await expect.poll(() => saved.length).toBe(2);
    await page.waitForFunction(() => (window as unknown as Window).__fake.calls.some((call) => call.command === "transfer_put"));
    await download.click();
    await expect.poll(() => saved.length).toBe(3);
    expect(await asked()).toEqual(["t1", "t2", "t1", "t1"]);
    await page.close();
  });

  it("ignores the second click of a double-click that comes after the first one's work has settled", async () => {
    const page = await server.openLibrary({ items: ITEMS, groups: GROUPS, switches: SWITCHES });
    const copy = (await openDetail(page, "a1", "Alpine Canyon")).getByTestId("detail-copy-private");
    const box = (await copy.boundingBox())!;
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    const copies = async () => (await callsOf(page, "library/items:copyToPrivate")).length;
    await page.mouse.click(x, y);
    await expect.poll(copies).toBe(1);
    await settled(copy);
    // The same spot's second click of a double-click, as the system counts it.
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
    // A click of its own after it: its call comes after any the second click would have made.
    await page.mouse.click(x, y);
    await expect.poll(copies).toBeGreaterThanOrEqual(2);
    await settled(copy);
    expect(await copies()).toBe(2);
    expect(await noticesTitled(page, "Copied “Alpine Canyon” to My items")).toBe(2);
    await page.close();
  });

  it("takes a press far from the click before as a click of its own, whatever count the engine gives it", async () => {
    const page = await server.openLibrary({ items: ITEMS, groups: GROUPS, switches: SWITCHES });
    const saved = downloads(page);
    const first = (await shows(card(page, "a1"))).getByTestId("card-download");
    await first.click();
    await expect.poll(() => saved.length).toBe(1);
    // WebKit counts a press anywhere in the window within the double-click time as a
    // double-click's second click; this one lands on another card's button.
    const other = card(page, "a2").getByTestId("card-download");
    const box = (await other.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
    await expect.poll(() => saved.length).toBe(2);
    await settled(other);
    expect(await callsOf(page, "library/files:downloadUrl")).toEqual([{ id: "a1" }, { id: "a2" }]);
    await page.close();
  });

  it("presses once for a held Enter", async () => {
    const page = await server.openLibrary({ items: ITEMS, groups: GROUPS, switches: SWITCHES });
    const saved = downloads(page);
    const download = (await shows(card(page, "a1"))).getByTestId("card-download");
    await download.focus();
    await page.keyboard.down("Enter");
    await expect.poll(() => saved.length).toBe(1);
    await settled(download);
    // The key's repeats, as a held key sends them.
    await page.keyboard.down("Enter");
    await page.keyboard.down("Enter");
    await page.keyboard.up("Enter");
    // A press of another card's after them: its call comes after any of theirs would.
    const other = card(page, "a2").getByTestId("card-download");
    await other.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => saved.length).toBe(2);
    await settled(other);
    expect(await callsOf(page, "library/files:downloadUrl")).toEqual([{ id: "a1" }, { id: "a2" }]);
    await page.close();
  });
});

describe("the later clicks and key repeats of one gesture", () => {
  // Two rows of cards and more: under a first-row card's owner menu and under the prompt lie other
  // cards.
  const GRID: LibrarySetup["items"] = Array.from({ length: 16 }, (_, index) => ({
    id: `g${index}`,
    kind: "image",
    title: `Picture ${index}`,
    createdAt: 100 - index,
  }));
  /** The centre of an element, in the page's coordinates. */
  async function centre(control: Locator) {
    const box = (await control.boundingBox())!;
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  }
  /** The card opener that lies at a spot, once nothing covers it: what a stray click would open. */
  const openerAt = (page: Page, spot: { x: number; y: number }) =>
    page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("button[aria-label^='Open ']")?.getAttribute("aria-label") ?? null, spot);

  interface LayerRow {
    what: string;
    setup: Partial<LibrarySetup>;
    /** Opens the layer; answers the control in it that a double-click's first click closes it by. */
    control: (page: Page) => Promise<Locator>;
    /** What the first click did, once: each count must be one. */
    done: (page: Page) => Promise<Record<string, number>>;
  }
  const ownerEntry = (id: string, entry: string) => async (page: Page) => {
    await page.waitForFunction(() => document.querySelector("[data-testid=adult-switch]")?.getAttribute("data-status") === "known");
    await (await shows(card(page, id))).getByTestId("owner-menu-button").click();
    return (await shows(page.getByTestId("owner-menu"))).getByTestId(`owner-${entry}`);
  };
  const LAYER_ROWS: LayerRow[] = [
    {
      what: "an owner menu's Unpublish",
      setup: { admin: true },
      control: ownerEntry("g0", "unpublish"),
      done: async (page) => ({ unpublish: (await callsOf(page, "library/admin:unpublish")).length }),
    },
    {
      what: "an owner menu's Hide",
      setup: { admin: true },
      control: ownerEntry("g1", "hide"),
      done: async (page) => ({ hide: (await callsOf(page, "library/admin:hide")).length }),
    },
    {
      what: "the sign-in prompt's Not now",
      setup: { signedIn: false },
      control: async (page) => {
        await (await shows(card(page, "g2"))).getByTestId("card-like").click();
        return (await shows(page.getByTestId("sign-in-prompt"))).getByRole("button", { name: "Not now" });
      },
      done: async (page) => ({ "prompt closed": (await page.getByTestId("sign-in-prompt").count()) === 0 ? 1 : 0 }),
    },
  ];

  it("never open what lay under a layer that the first click closed", async () => {
    const page = await server.open();
    for (const row of LAYER_ROWS) {
      for (const clicks of [2, 3]) {
        const what = `${row.what}, ${clicks} clicks`;
        await server.mountLibrary(page, { items: GRID, switches: { "public-private": true }, ...row.setup });
        const control = await row.control(page);
        const spot = await centre(control);
        await control.click({ clickCount: clicks });
        await expect.poll(async () => Object.values(await row.done(page)).every((count) => count >= 1), { timeout: 10_000 }).toBe(true);
        // The later clicks came down on a card's opener: had they reached it, its item view would show.
        expect(await openerAt(page, spot), what).not.toBeNull();
        const done = await row.done(page);
        expect.soft(done, what).toEqual(Object.fromEntries(Object.keys(done).map((name) => [name, 1])));
        expect.soft(await detail(page).count(), what).toBe(0);
        // A click of its own on the same spot afterwards opens the card there.
        await page.mouse.click(spot.x, spot.y);
        await shows(detail(page));
      }
    }
    await page.close();
  });

  it("never let a held key's repeats press or close what took the focus back from a layer that its first press closed", async () => {
    // [what, the key, set-up, opens the layer and answers the control in it, the layer, its
    // opener, the layers left once the key went down (by test id)]
    const cases: Array<[string, string, Partial<LibrarySetup>, (page: Page) => Promise<Locator>, string, (page: Page) => Locator, string[]]> = [
      [
        "the sign-in prompt's Not now",
        "Enter",
        { signedIn: false },
        async (page) => {
          await (await shows(card(page, "g0"))).getByTestId("card-like").click();
          return (await shows(page.getByTestId("sign-in-prompt"))).getByRole("button", { name: "Not now" });
        },
        "sign-in-prompt",
        (page) => card(page, "g0").getByTestId("card-like"),
        [],
      ],
      [
        "an owner menu's Not adult",
        "Enter",
        { admin: true },
        ownerEntry("g0", "not-adult"),
        "owner-menu",
        (page) => card(page, "g0").getByTestId("owner-menu-button"),
        [],
      ],
      [
        "Escape in the item view's owner menu",
        "Escape",
        { admin: true },
        async (page) => {
          await page.waitForFunction(() => document.querySelector("[data-testid=adult-switch]")?.getAttribute("data-status") === "known");
          const view = await openDetail(page, "g0", "Picture 0");
          await view.getByTestId("owner-menu-button").click();
          return (await shows(page.getByTestId("owner-menu"))).getByTestId("owner-hide");
        },
        "owner-menu",
        (page) => detail(page).getByTestId("owner-menu-button"),
        ["item-detail"],
      ],
    ];
    const layers = (page: Page) => page.locator("[role=dialog], [role=menu]").evaluateAll((found) => found.map((layer) => (layer as HTMLElement).dataset.testid));
    const page = await server.open();
    for (const [what, key, setup, control, layer, opener, left] of cases) {
      await server.mountLibrary(page, { items: GRID, ...setup });
      await (await control(page)).focus();
      await page.keyboard.down(key);
      await page.getByTestId(layer).waitFor({ state: "detached" });
      expect(await opener(page).evaluate((element) => element === document.activeElement), what).toBe(true);
      // The key's repeats, as a held key sends them, come to the opener now; none opens or closes
      // anything (seen after each: the layer opened again takes the focus and the next repeat).
      for (const repeat of [1, 2, 3]) {
        await page.keyboard.down(key);
        expect(await layers(page), `${what}: repeat ${repeat}`).toEqual(left);
      }
      await page.keyboard.up(key);
    }
    await page.close();
  });

  it("leave open the owner menu that a double-click on its button opened", async () => {
    const page = await server.openLibrary({ items: GRID, admin: true });
    await (await shows(card(page, "g0"))).getByTestId("owner-menu-button").dblclick();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await page.getByTestId("owner-menu").isVisible()).toBe(true);
    expect(await detail(page).count()).toBe(0);
    await page.close();
  });

  it("leave the name field that a double-click on + opened, a held Space in it types on and a held Enter in it adds one name", async () => {
    // [the list, its "+", the field's name, the backend path that adds a name]
    const cases: Array<[string, string, string, string]> = [
      ["library-collections", "New collection", "Collection name", "library/collections:createCollection"],
      ["library-groups", "New group", "Group name", "library/collections:createGroup"],
    ];
    const page = await server.open();
    for (const [list, label, name, path] of cases) {
      await server.mountLibrary(page, { items: ITEMS, switches: { collections: true, groups: true } });
      const plus = (await shows(page.getByTestId(list))).getByRole("button", { name: label });
      const field = page.getByRole("textbox", { name });
      await plus.dblclick();
      expect(await field.isVisible(), label).toBe(true);
      // The focus stays in the field that the first click gave it to.
      expect(await field.evaluate((element) => element === document.activeElement), label).toBe(true);

      await field.fill("Summer");
      // A held Space types a space for each of its repeats.
      for (let press = 0; press < 3; press += 1) await page.keyboard.down(" ");
      await page.keyboard.up(" ");
      expect(await field.inputValue(), label).toBe("Summer   ");
      await page.keyboard.down("Enter");
      // The name is added and the field goes, the focus back on its "+".
      await field.waitFor({ state: "detached" });
      expect(await plus.evaluate((element) => element === document.activeElement), label).toBe(true);
      // The key's repeats, as a held key sends them, come to the "+" now.
      await page.keyboard.down("Enter");
      await page.keyboard.down("Enter");
      await page.keyboard.up("Enter");
      expect(await field.count(), label).toBe(0);
      expect(await plus.evaluate((element) => element === document.activeElement), label).toBe(true);
      // A press of its own opens the field again.
      await page.keyboard.press("Enter");
      await shows(field);
      expect((await callsOf(page, path)).map((args) => (args as { name: string }).name), label).toEqual(["Summer"]);
      await page.keyboard.press("Escape");
      await field.waitFor({ state: "detached" });
    }
    await page.close();
  });

  it("press the same action of each row that slid into the place of the one before, for every click of a run in one place", async () => {
    /** Four images that another tool sends to the library. */
    const sendImages = (page: Page) =>
      page.evaluate(() => {
        for (const index of [0, 1, 2, 3]) {
          const blob = new Blob([new Uint8Array(2048)], { type: "image/png" });
          void (window as unknown as Window).__hub.transfer.send("scenova", "library", { kind: "image", name: `sent-${index}.png`, mime: "image/png", blob });
        }
      });
    interface RunRow {
      what: string;
      setup: Partial<LibrarySetup>;
      /** Makes the rows and answers the first one's control. */
      control: (page: Page) => Promise<Locator>;
      /** The rows left. */
      rows: (page: Page) => Promise<number>;
      /** What each click did, in order. */
      done: (page: Page) => Promise<unknown[]>;
      expected: unknown[];
    }
    const review = (decision: "Approve" | "Reject", path: string): RunRow => ({
      what: `the tag review's ${decision}`,
      setup: { items: GRID, admin: true, switches: { "add-tags": true } },
      control: async (page) => {
        // More than the dialog holds: it keeps its height as rows go (a shorter one, centred,
        // would move the next row's buttons by half a row).
        await backendDo(page, (backend) => void Object.assign(backend, { suggestions: Array.from({ length: 30 }, (_, index) => ({ id: `s${index}`, tag: `tag${index}`, itemId: "g0", itemTitle: "Picture 0" })) }));
        await (await shows(page.getByTestId("library-review"))).click();
        const rows = (await shows(page.getByTestId("review-dialog"))).getByTestId("review-row");
        await expect.poll(() => rows.count()).toBe(30);
        return rows.first().getByRole("button", { name: decision });
      },
      rows: (page) => page.getByTestId("review-row").count(),
      done: async (page) => (await callsOf(page, path)).map((args) => (args as { id: string }).id),
      expected: ["s0", "s1", "s2"],
    });
    const ROWS: RunRow[] = [
      {
        what: "Saved from tools' Remove",
        setup: { items: GRID },
        control: async (page) => {
          await sendImages(page);
          const strip = await shows(page.getByTestId("library-saved"));
          await expect.poll(() => strip.getByTestId("inbox-item").count()).toBe(4);
          return strip.getByTestId("inbox-item").first().getByRole("button", { name: "Remove sent-0.png" });
        },
        rows: (page) => page.getByTestId("inbox-item").count(),
        done: (page) => page.getByTestId("inbox-item").evaluateAll((left) => left.map((item) => item.querySelector("button[aria-label^='Remove ']")?.getAttribute("aria-label"))),
        expected: ["Remove sent-3.png"],
      },
      review("Approve", "library/admin:approveTag"),
      review("Reject", "library/admin:rejectTag"),
      {
        what: "a notice's Dismiss",
        setup: { items: GRID, notices: true },
        control: async (page) => {
          await page.evaluate(() => {
            for (const index of [0, 1, 2, 3]) (window as unknown as Window).__hub.notify(null, { tone: "info", title: `Notice ${index}` });
          });
          const cards = page.getByTestId("notice");
          await expect.poll(() => cards.count()).toBe(4);
          return cards.last().getByRole("button", { name: "Dismiss" });
        },
        rows: (page) => page.getByTestId("notice").count(),
        done: (page) => page.getByTestId("notice").evaluateAll((left) => left.map((notice) => notice.textContent)),
        expected: ["Notice 0"],
      },
    ];
    const page = await server.open();
    for (const row of ROWS) {
      await server.mountLibrary(page, row.setup);
      const control = await row.control(page);
      const box = (await control.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const before = await row.rows(page);
      // Three clicks in one place, each the next of one multi-click as the system counts them,
      // each after the row it acted on has gone.
      for (const count of [1, 2, 3]) {
        await page.mouse.down({ clickCount: count });
        await page.mouse.up({ clickCount: count });
        await expect.poll(() => row.rows(page), { message: `${row.what}: click ${count}` }).toBe(before - count);
      }
      expect.soft(await row.done(page), row.what).toEqual(row.expected);
    }
    await page.close();
  });
});
