// The library's layers in Chromium, in its panel over the real hub core: what Escape closes, the
// hub's notices over an open dialog, what showing another tool's tab, signing out and another
// user signing in do to the dialogs and menus, and the sidebar's open collections when its lists
// are read again.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeLibraryBackend } from "./library-backend";
import type { LibrarySetup } from "./library-harness";
import { useLibraryServer } from "./library-server";
import { pressWebKitGtkTab } from "./webkit-keys";

const server = useLibraryServer();

const ITEMS: LibrarySetup["items"] = [
  { id: "a1", kind: "image", title: "Alpine Sun", tags: ["retro"], createdAt: 30 },
  { id: "t1", kind: "template", title: "Poster", createdAt: 20 },
];

type Window = {
  __libraryBackend: FakeLibraryBackend;
  __recorded: { notices: Array<{ tone: string; title: string; detail?: string }>; opened: string[] };
  __hub: { openTool(toolId: string): void };
  __fake: { calls: Array<{ command: string }>; emit(event: string, payload: unknown): void; answer(command: string, answer: unknown): void };
};

const USER = { id: "user-1", email: "maker@example.test", name: "Maker" };
const signIn = (page: Page) => page.evaluate((user) => (window as unknown as Window).__fake.emit("auth://changed", { status: "signed_in", user }), USER);
const signOut = (page: Page) => page.evaluate(() => (window as unknown as Window).__fake.emit("auth://changed", { status: "signed_out" }));
const signedIn = (page: Page, value: boolean) =>
  page.waitForFunction((wanted) => document.querySelector("[data-testid=library-screen]")?.getAttribute("data-signed-in") === String(wanted), value);

const library = (setup: Partial<LibrarySetup>) => server.openLibrary({ items: ITEMS, panel: true, ...setup });

const card = (page: Page, id: string) => page.locator(`[data-testid=library-card][data-item-id=${id}]`);
async function shows(locator: Locator) {
  await locator.waitFor();
  return locator;
}
const backendDo = <T>(page: Page, run: (backend: FakeLibraryBackend) => T) => page.evaluate(`(${run.toString()})(window.__libraryBackend)`) as Promise<T>;
const openTool = (page: Page, toolId: string) => page.evaluate((id) => (window as unknown as Window).__hub.openTool(id), toolId);
async function openDetail(page: Page, id: string, title: string) {
  await (await shows(card(page, id))).getByRole("button", { name: `Open ${title}` }).click();
  return shows(page.getByTestId("item-detail"));
}
async function settledSettings(page: Page) {
  await page.waitForFunction(() => document.querySelector("[data-testid=adult-switch]")?.getAttribute("data-status") === "known");
}

describe("the library's layers", () => {
  it("close the item view, menus and prompts when another tool's tab is shown, and keep an upload hidden until the tab comes back", async () => {
    const page = await library({ admin: true, switches: { "use-in-app": true, "add-tags": true } });
    await settledSettings(page);
    const panel = page.getByTestId("library-panel");
    // [what, how it opens, the layer it shows, how another tab is shown]
    const cases: Array<[string, () => Promise<unknown>, string, () => Promise<unknown>]> = [
      [
        "the item view, by a hand-off to Lumetto",
        () => openDetail(page, "a1", "Alpine Sun"),
        "item-detail",
        () => page.getByTestId("item-detail").getByRole("button", { name: "Place as layer" }).click(),
      ],
      [
        "the owner menu in the item view",
        async () => (await openDetail(page, "t1", "Poster")).getByTestId("owner-menu-button").click(),
        "owner-menu",
        () => openTool(page, "scenova"),
      ],
      ["the owner menu of a card", () => card(page, "a1").getByTestId("owner-menu-button").click(), "owner-menu", () => openTool(page, "scenova")],
      ["the 18+ confirmation", () => page.getByTestId("adult-switch").click(), "adult-confirm", () => openTool(page, "scenova")],
      ["the tag review", () => page.getByTestId("library-review").click(), "review-dialog", () => openTool(page, "scenova")],
    ];
    for (const [what, open, layer, away] of cases) {
      await open();
      await shows(page.getByTestId(layer));
      await away();
      await panel.waitFor({ state: "hidden" });
      for (const gone of [layer, "item-detail", "owner-menu"]) await page.getByTestId(gone).waitFor({ state: "detached" });
      await openTool(page, "library");
      await panel.waitFor();
      expect(await page.locator("[role=dialog], [role=menu]").count(), what).toBe(0);
    }
    // The hand-off reached Lumetto; the 18+ confirmation closed as if cancelled.
    expect(await page.evaluate(() => (window as unknown as Window).__recorded.opened)).toContain("lumetto");
    expect(await backendDo(page, (backend) => backend.callsOf("library/settings:setAdult").length)).toBe(0);
    expect(await page.getByTestId("adult-switch").getAttribute("aria-checked")).toBe("false");

    // An upload dialog is hidden while another tab shows, lets the keyboard go, and comes back
    // as it was.
    await page.getByTestId("library-upload").click();
    const upload = await shows(page.getByTestId("upload-dialog"));
    await upload.getByRole("textbox", { name: "Title" }).fill("Half written");
    await openTool(page, "scenova");
    await upload.waitFor({ state: "hidden" });
    await page.keyboard.press("Escape");
    await openTool(page, "library");
    await upload.waitFor();
    expect(await upload.getByRole("textbox", { name: "Title" }).inputValue()).toBe("Half written");
    expect(await page.evaluate(() => !!document.activeElement?.closest("[data-testid=upload-dialog]"))).toBe(true);
    await page.close();

    // Signed out, a like asks to sign in; the prompt closes when another tab is shown.
    const visitor = await library({ signedIn: false });
    await (await shows(card(visitor, "a1"))).getByTestId("card-like").click();
    await shows(visitor.getByTestId("sign-in-prompt"));
    await openTool(visitor, "scenova");
    await visitor.getByTestId("library-panel").waitFor({ state: "hidden" });
    await openTool(visitor, "library");
    await visitor.getByTestId("library-panel").waitFor();
    expect(await visitor.locator("[role=dialog], [role=menu]").count()).toBe(0);
    await visitor.close();
  });

  it("ask a signed-in user whose token the account service cannot give to try again, never to sign in", async () => {
    const page = await library({ tokenFailure: "The account service answered HTTP 500." });
    const tokenAsks = () => page.evaluate(() => (window as unknown as Window).__fake.calls.filter((call) => call.command === "auth_access_token").length);
    const failed = await shows(page.getByTestId("library-error"));
    expect(await failed.innerText()).toContain("The account service could not be reached.");
    // Still down: "Try again" asks the hub for the token again, and says the same.
    const asked = await tokenAsks();
    await failed.getByRole("button", { name: "Try again" }).click();
    await page.waitForFunction((before) => (window as unknown as Window).__fake.calls.filter((call) => call.command === "auth_access_token").length > before, asked);
    await shows(page.getByTestId("library-error"));
    // Back: the list comes, and a like is saved as the user.
    await page.evaluate(() => (window as unknown as Window).__fake.answer("auth_access_token", { value: { token: "token-1", expiresAt: Date.now() + 3_600_000 } }));
    await page.getByTestId("library-error").getByRole("button", { name: "Try again" }).click();
    await (await shows(card(page, "a1"))).getByTestId("card-like").click();
    await page.waitForFunction(() => (window as unknown as Window).__libraryBackend.calls.some((call) => call.path === "library/likes:set"));
    expect(await backendDo(page, (backend) => backend.calls.filter((call) => call.token === null).map((call) => call.path))).toEqual([]);
    expect(await page.getByTestId("sign-in-prompt").count()).toBe(0);
    await page.close();
  });

  it("close the sign-in prompt once the user is signed in", async () => {
    const page = await library({ signedIn: false });
    // A sign-in under way (the banner's), and meanwhile a like asks to sign in.
    await (await shows(page.getByTestId("library-signed-out"))).getByRole("button", { name: "Sign in" }).click();
    await page.waitForFunction(() => (window as unknown as Window).__fake.calls.some((call) => call.command === "auth_sign_in"));
    await (await shows(card(page, "a1"))).getByTestId("card-like").click();
    const prompt = await shows(page.getByTestId("sign-in-prompt"));
    expect(await prompt.getByRole("heading").textContent()).toBe("Sign in to like items");
    await signIn(page);
    await signedIn(page, true);
    await prompt.waitFor({ state: "detached", timeout: 10_000 });
    expect(await page.locator("[role=dialog]").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as Window).__fake.calls.filter((call) => call.command === "auth_sign_in").length)).toBe(1);
    await page.close();
  });

  it("leave a notice raised from the item view above it, to be dismissed without closing the view", async () => {
    const page = await library({ notices: true, switches: { "public-private": true } });
    const detail = await openDetail(page, "a1", "Alpine Sun");
    await detail.getByTestId("detail-copy-private").click();
    const notice = await shows(page.getByTestId("notice").filter({ hasText: "Copied “Alpine Sun” to My items" }));
    // The click lands on the notice's button itself (Playwright checks what is under its centre).
    await notice.getByRole("button", { name: "Dismiss" }).click({ timeout: 5_000 });
    await notice.waitFor({ state: "detached" });
    expect(await detail.isVisible()).toBe(true);
    // The keyboard still stays in the view.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => !!document.activeElement?.closest("[data-testid=item-detail]"))).toBe(true);
    await page.close();
  });

  it("close the innermost one on Escape", async () => {
    const page = await library({ admin: true });
    await settledSettings(page);
    const detail = await openDetail(page, "a1", "Alpine Sun");
    const button = detail.getByTestId("owner-menu-button");
    await button.click();
    await shows(page.getByTestId("owner-menu"));
    await page.keyboard.press("Escape");
    await page.getByTestId("owner-menu").waitFor({ state: "detached" });
    expect(await detail.isVisible()).toBe(true);
    expect(await button.evaluate((element) => element === document.activeElement)).toBe(true);
    await page.keyboard.press("Escape");
    await detail.waitFor({ state: "detached" });

    // A menu on a card closes alone too, and nothing else is there to close.
    await card(page, "a1").getByTestId("owner-menu-button").click();
    await shows(page.getByTestId("owner-menu"));
    await page.keyboard.press("Escape");
    await page.getByTestId("owner-menu").waitFor({ state: "detached" });
    await page.close();

    // A prompt over the item view closes and leaves the view.
    const visitor = await library({ signedIn: false });
    const view = await openDetail(visitor, "a1", "Alpine Sun");
    await view.getByTestId("detail-like").click();
    await shows(visitor.getByTestId("sign-in-prompt"));
    await visitor.keyboard.press("Escape");
    await visitor.getByTestId("sign-in-prompt").waitFor({ state: "detached" });
    expect(await view.isVisible()).toBe(true);
    await visitor.close();
  });

  it("close an owner menu when the window changes size, the focus given back to its button", async () => {
    const page = await library({ admin: true });
    await settledSettings(page);
    await page.setViewportSize({ width: 1920, height: 1080 });
    const detail = await openDetail(page, "t1", "Poster");
    const button = detail.getByTestId("owner-menu-button");
    await button.click();
    await shows(page.getByTestId("owner-menu"));
    await page.waitForFunction(() => !!document.activeElement?.closest("[data-testid=owner-menu]"));
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.getByTestId("owner-menu").waitFor({ state: "detached" });
    expect(await button.evaluate((element) => element === document.activeElement)).toBe(true);
    expect(await detail.isVisible()).toBe(true);
    await page.close();
  });
});

describe("the keyboard in the library's layers", () => {
  const inside = (page: Page, testId: string) =>
    page.evaluate((id) => !!document.activeElement?.closest(`[data-testid=${id}]`), testId);
  /** The first and the last element of a layer that Tab reaches. */
  const ends = (layer: Locator) =>
    layer.evaluate((element) => {
      const all = [...element.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex='-1'])")];
      return [all[0]!.outerHTML, all.at(-1)!.outerHTML];
    });
  const focusedHtml = (page: Page) => page.evaluate(() => document.activeElement?.outerHTML ?? null);

  it("keeps Shift+Tab as WebKitGTK gives it inside the item view and the sign-in prompt", async () => {
    const page = await library({ signedIn: false });
    const detail = await openDetail(page, "a1", "Alpine Sun");
    const prompt = async () => {
      await detail.getByTestId("detail-like").click();
      return shows(page.getByTestId("sign-in-prompt"));
    };
    for (const [what, layer] of [
      ["the item view", () => Promise.resolve(detail)],
      ["the sign-in prompt over it", prompt],
    ] as const) {
      const shown = await layer();
      const [first, last] = await ends(shown);
      await shown.evaluate((element) =>
        element.querySelector<HTMLElement>("button:not([disabled]), input:not([disabled]), a[href], [tabindex]:not([tabindex='-1'])")!.focus(),
      );
      expect(await focusedHtml(page), what).toBe(first);
      // The trap takes the key (else WebKitGTK moves the focus out) and goes round to the last.
      expect(await pressWebKitGtkTab(page, { shift: true }), what).toBe(true);
      expect(await focusedHtml(page), what).toBe(last);
      // Chromium's own Shift+Tab goes back, still inside.
      await page.keyboard.press("Shift+Tab");
      expect(await inside(page, await shown.getAttribute("data-testid") ?? ""), what).toBe(true);
    }
    await page.close();
  });

  it("goes on from an owner menu's button when Tab or Shift+Tab closes the menu, on a card and inside the item view", async () => {
    const page = await library({ admin: true, items: [...ITEMS, { id: "t2", kind: "template", title: "Flyer", createdAt: 10 }] });
    await settledSettings(page);
    /** The elements next to the button in the order Tab goes (inside the layer it is in). */
    const neighbours = (button: Locator) =>
      button.evaluate((element) => {
        const scope = element.closest("[role=dialog]") ?? document;
        const all = [
          ...scope.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex='-1'])"),
        ].filter((found) => found.checkVisibility());
        const at = all.indexOf(element as HTMLElement);
        return { before: all[at - 1]?.outerHTML ?? null, after: all[at + 1]?.outerHTML ?? null };
      });
    const openMenu = async (button: Locator) => {
      await button.click();
      const menu = await shows(page.getByTestId("owner-menu"));
      await page.waitForFunction(() => !!document.activeElement?.closest("[data-testid=owner-menu]"));
      return menu;
    };
    const places: Array<[string, () => Promise<Locator>]> = [
      // The middle card's: there are controls after it and before it on the page.
      ["a card", async () => (await shows(card(page, "t1"))).getByTestId("owner-menu-button")],
      ["the item view", async () => (await openDetail(page, "t1", "Poster")).getByTestId("owner-menu-button")],
    ];
    for (const [where, find] of places) {
      const button = await find();
      const { before, after } = await neighbours(button);
      expect(after, where).not.toBeNull();
      for (const keys of ["Tab", "Shift+Tab"]) {
        const menu = await openMenu(button);
        await page.keyboard.press(keys);
        await menu.waitFor({ state: "detached" });
        const focused = await focusedHtml(page);
        if (keys === "Tab") expect(focused, `${where}: ${keys}`).toBe(after);
        else expect([await button.evaluate((element) => element.outerHTML), before], `${where}: ${keys}`).toContain(focused);
      }
      // Shift+Tab as WebKitGTK gives it closes the menu too, and is left to the engine to go on
      // from the button (a synthesized key moves no focus by itself).
      const menu = await openMenu(button);
      expect(await pressWebKitGtkTab(page, { shift: true }), where).toBe(false);
      await menu.waitFor({ state: "detached" });
      expect(await button.evaluate((element) => element === document.activeElement), where).toBe(true);
    }
    expect(await inside(page, "item-detail")).toBe(true);
    await page.close();
  });
});

describe("the library's layers at a change of account", () => {
  const notices = (page: Page) => page.evaluate(() => (window as unknown as Window).__recorded.notices.splice(0));
  const png = (name: string) => ({ name, mimeType: "image/png", buffer: Buffer.from("png") });
  const OTHER = { id: "user-2", email: "other@example.test", name: "Other" };
  const settingsRead = (page: Page) => backendDo(page, (backend) => backend.callsOf("library/settings:get").length);
  // [the change, how it is made and waited for, why a batch stopped, whether it signs out]
  const changes: Array<[string, (page: Page) => Promise<unknown>, string, boolean]> = [
    [
      "a sign-out",
      async (page) => {
        await signOut(page);
        await signedIn(page, false);
      },
      "You signed out before it finished.",
      true,
    ],
    [
      "another user signing in without a sign-out between",
      async (page) => {
        const read = await settingsRead(page);
        await page.evaluate((user) => (window as unknown as Window).__fake.emit("auth://changed", { status: "signed_in", user }), OTHER);
        // The screen reads the new user's settings once it has drawn that user.
        await page.waitForFunction(
          (before) => (window as unknown as Window).__libraryBackend.callsOf("library/settings:get").length > before,
          read,
        );
      },
      "The account changed before it finished.",
      false,
    ],
  ];

  it.each(changes)("at %s close what only that user may use, stop an upload under way and say what it did, and send nothing after", async (_change, change, why, signsOut) => {
    const page = await library({ admin: true, switches: { import: true, "add-tags": true } });
    await settledSettings(page);
    const upload = page.getByTestId("upload-dialog");
    // [what, how it is opened and left, the notice the change gives, the calls it must not make,
    // whether a transfer to storage was under way]
    const cases: Array<[string, () => Promise<unknown>, { title: string; detail: string } | null, string[], boolean]> = [
      [
        "the upload dialog, left open under another tab",
        async () => {
          await page.getByTestId("library-upload").click();
          await (await shows(upload)).getByRole("textbox", { name: "Title" }).fill("Half written");
          await openTool(page, "scenova");
          await upload.waitFor({ state: "hidden" });
        },
        null,
        [],
        false,
      ],
      [
        "the import dialog, its file on the way to storage",
        async () => {
          await page.getByTestId("library-import").click();
          await (await shows(upload)).getByTestId("upload-file").setInputFiles([png("slow.png"), png("later.png")]);
          server.hang.add("/storage/put/");
          const arrived = server.nextRequest();
          await upload.getByTestId("upload-submit").click();
          await arrived;
        },
        { title: "Import stopped", detail: why },
        ["library/uploads:finish"],
        true,
      ],
      [
        "the upload dialog, saving a phrase list to publish",
        async () => {
          await page.getByTestId("library-upload").click();
          await (await shows(upload)).getByTestId("upload-kind").selectOption("phrase");
          await upload.getByTestId("upload-lines").fill("But first, coffee");
          expect(await upload.getByTestId("upload-publish").isChecked()).toBe(true);
          // The backend takes the list before the change; only its answer comes after.
          await backendDo(page, (backend) => {
            backend.on("library/items:createPhrase", (args) => ({
              id: "phrases-1", kind: "phrase", title: args.title, lines: args.lines, tags: [], adult: [], visibility: "private", mine: true,
              likedByMe: false, likeCount: 0, previewState: "ready", mime: "text/plain", state: "active",
            }));
            backend.hold("library/items:createPhrase");
          });
          await upload.getByTestId("upload-submit").click();
          await page.waitForFunction(() => (window as unknown as Window).__libraryBackend.held("library/items:createPhrase") === 1);
        },
        // The list was made: the notice says so, and that it was not published.
        { title: "Upload stopped", detail: `${why} “Phrases” was added to My items but not published.` },
        ["library/admin:publish"],
        false,
      ],
      ["the item view", () => openDetail(page, "a1", "Alpine Sun"), null, [], false],
      [
        "the tag review",
        async () => {
          await page.getByTestId("library-review").click();
          await shows(page.getByTestId("review-dialog"));
        },
        null,
        [],
        false,
      ],
    ];
    for (const [what, open, notice, unsent, transferring] of cases) {
      await notices(page);
      await open();
      const before = await backendDo(page, (backend) => backend.calls.length);
      const closedBefore = server.closed.length;
      await change(page);
      await openTool(page, "library");
      await page.getByTestId("library-panel").waitFor();
      // What the backend held answers now (the page goes on from it at once), and the page draws.
      await backendDo(page, (backend) => backend.release("library/items:createPhrase"));
      server.hang.clear();
      // The transfer under way is closed, not left to run for nobody.
      if (transferring) await expect.poll(() => server.closed.length - closedBefore, { message: what }).toBe(1);
      else expect(server.closed.length - closedBefore, what).toBe(0);
      if (notice) await page.waitForFunction(() => (window as unknown as Window).__recorded.notices.length > 0);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      expect(await page.locator("[role=dialog]").count(), what).toBe(0);
      expect(await notices(page), what).toEqual(notice ? [{ tone: "info", toolId: "library", ...notice }] : []);
      const after = await backendDo(page, (backend) => backend.calls.map((call) => call.path));
      expect(after.slice(before).filter((path) => unsent.includes(path)), what).toEqual([]);
      // Signed out, no Upload or Import button is left to open them again.
      if (signsOut) {
        expect(await page.getByTestId("library-upload").count(), what).toBe(0);
        expect(await page.getByTestId("library-import").count(), what).toBe(0);
      }
      await signIn(page);
      if (signsOut) await signedIn(page, true);
      await settledSettings(page);
    }
    await page.close();
  });
});

describe("the sidebar's collections", () => {
  it("show an open collection's groups again after a collection is added", async () => {
    const page = await library({
      switches: { collections: true },
      groups: [{ id: "g1", name: "Beach Prints", kind: "print", items: [] }],
      collections: [{ id: "c1", name: "Summer Shop", groups: ["g1"] }],
    });
    const sidebar = await shows(page.getByTestId("library-collections"));
    await (await shows(sidebar.getByRole("button", { name: /^Summer Shop/ }))).click();
    await shows(sidebar.getByRole("button", { name: /^Beach Prints/ }));

    await sidebar.getByRole("button", { name: "New collection" }).click();
    await sidebar.getByRole("textbox", { name: "Collection name" }).fill("Autumn");
    await sidebar.getByRole("button", { name: "Add" }).click();
    await shows(sidebar.getByRole("button", { name: /^Autumn/ }));
    await page.waitForFunction(() => (window as unknown as Window).__libraryBackend.callsOf("library/collections:collectionGroups").length === 2);
    await shows(sidebar.getByRole("button", { name: /^Beach Prints/ }));
    expect(await sidebar.getByText("Loading…").count()).toBe(0);
    expect(await sidebar.getByRole("button", { name: /^Summer Shop/ }).getAttribute("aria-expanded")).toBe("true");
    await page.close();
  });

  it("give the focus back to the “+” that opened a name field when the field goes", async () => {
    const page = await library({ switches: { collections: true, groups: true } });
    // [the section, its "+", the field, the name added by Enter, or none: Escape]
    const cases: Array<[string, string, string, string | null]> = [
      ["library-collections", "New collection", "Collection name", null],
      ["library-groups", "New group", "Group name", null],
      ["library-collections", "New collection", "Collection name", "Winter"],
      ["library-groups", "New group", "Group name", "Snow"],
    ];
    for (const [section, plus, name, added] of cases) {
      const what = `${plus}: ${added ?? "Escape"}`;
      const opener = (await shows(page.getByTestId(section))).getByRole("button", { name: plus });
      await opener.click();
      const field = await shows(page.getByTestId(section).getByRole("textbox", { name }));
      expect(await field.evaluate((element) => element === document.activeElement), what).toBe(true);
      if (added === null) await field.press("Escape");
      else {
        await field.fill(added);
        await field.press("Enter");
      }
      await field.waitFor({ state: "detached" });
      expect(await opener.evaluate((element) => element === document.activeElement), what).toBe(true);
    }
    await shows(page.getByTestId("library-collections").getByRole("button", { name: /^Winter/ }));
    await shows(page.getByTestId("library-groups").getByRole("button", { name: /^Snow/ }));
    await page.close();
  });
});
