// The library tab at its edges in Chromium: the smallest cards, texts that carry directional
// controls or never break, previews that cannot load, titles taken from file names, the toolbar
// while the account's tags are read after signing in, answers that arrive after the user
// signed out, and another user signing in without a sign-out.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeLibraryBackend } from "./library-backend";
import type { LibrarySetup } from "./library-harness";
import { useLibraryServer } from "./library-server";

const server = useLibraryServer();

type Window = {
  __libraryBackend: FakeLibraryBackend;
  __recorded: { notices: Array<{ tone: string; title: string; detail?: string }> };
  __hub: { commands: { run(id: string, args: object): Promise<{ ok: boolean }> } };
  __fake: { emit(event: string, payload: unknown): void };
  __pending: Record<string, number>;
};

const USER = { id: "user-1", email: "maker@example.test", name: "Maker" };

const library = (setup: Partial<LibrarySetup>) => server.openLibrary(setup);

const card = (page: Page, id: string) => page.locator(`[data-testid=library-card][data-item-id="${id}"]`);
async function shows(locator: Locator) {
  await locator.waitFor();
  return locator;
}
const backendDo = <T>(page: Page, run: (backend: FakeLibraryBackend) => T) => page.evaluate(`(${run.toString()})(window.__libraryBackend)`) as Promise<T>;

/** Counts, per backend path, the calls that have not settled yet. */
async function countPending(page: Page) {
  await page.evaluate(() => {
    const target = window as unknown as Window;
    const pending: Record<string, number> = {};
    Object.defineProperty(window, "__pending", { value: pending });
    const backend = target.__libraryBackend;
    const call = backend.call.bind(backend);
    backend.call = (kind, path, args) => {
      pending[path] = (pending[path] ?? 0) + 1;
      const answer = call(kind, path, args);
      const done = () => void (pending[path] -= 1);
      answer.then(done, done);
      return answer;
    };
  });
}

/** Waits until every call of a path has settled and the page has drawn twice since. */
async function settled(page: Page, path: string) {
  await page.waitForFunction((wanted) => ((window as unknown as Window).__pending[wanted] ?? 0) === 0, path);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

const signIn = (page: Page) => page.evaluate((user) => (window as unknown as Window).__fake.emit("auth://changed", { status: "signed_in", user }), USER);
const signOut = (page: Page) => page.evaluate(() => (window as unknown as Window).__fake.emit("auth://changed", { status: "signed_out" }));
const adultStatus = (page: Page) => page.getByTestId("adult-switch").getAttribute("data-status");
const untilAdult = (page: Page, status: string) =>
  page.waitForFunction((wanted) => document.querySelector("[data-testid=adult-switch]")?.getAttribute("data-status") === wanted, status);

/**
 * Where each of `needles` is drawn inside an element: the top and left edges of the first place
 * its text occurs, so that the order on screen can be compared with the order written.
 */
function drawnAt(element: Element, needles: string[]): Array<{ top: number; left: number }> {
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
  return needles.map((needle) => {
    for (const node of nodes) {
      const at = node.data.indexOf(needle);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + needle.length);
      // Where it starts, should it run over more than one line.
      const rect = range.getClientRects()[0];
      return { top: rect.top, left: rect.left };
    }
    throw new Error(`"${needle}" is not in ${element.outerHTML}`);
  });
}

/** Whether places follow each other as text is read: line by line, left to right. */
const inReadingOrder = (places: Array<{ top: number; left: number }>) =>
  places.every((place, index) => {
    if (index === 0) return true;
    const before = places[index - 1];
    return Math.abs(place.top - before.top) < 2 ? before.left < place.left : before.top < place.top;
  });

describe("the smallest cards", () => {
  it("keep every badge on one line beside the like button, and text previews below the badges", async () => {
    const lines = ["But first, coffee", "Espresso yourself", "Bean there", "Brew more", "Latte love", "Decaf? Never"];
    // 900 pixels less the grid's margins: four columns of 208 pixels.
    const page = await library({
      size: { width: 900, height: 760 },
      adult: true,
      switches: { "public-private": true },
      items: [
        { id: "t1", kind: "template", title: "Poster", width: 1200, height: 900, likeCount: 1234, adult: ["drugs"], previewState: "pending", createdAt: 50 },
        { id: "p1", kind: "phrase", title: "Coffee quotes", lines, likeCount: 12, mime: "text/plain", createdAt: 40 },
        { id: "f1", kind: "font", title: "Brush Script", fontFamily: "Brush", mime: "font/woff2", likeCount: 3, createdAt: 30 },
        { id: "t2", kind: "template", title: "A layered template whose title runs over two lines", previewState: "failed", createdAt: 20 },
      ],
    });
    await shows(card(page, "t2"));
    await page.waitForFunction(() => document.querySelector("[data-testid=adult-switch]")?.getAttribute("aria-checked") === "true");
    await shows(card(page, "t1").getByTestId("card-adult"));
    const cards = await page.locator("[data-testid=library-card]").evaluateAll((found) =>
      found.map((article) => {
        const box = article.getBoundingClientRect();
        const opener = article.querySelector("button[aria-label^='Open']")!;
        const row = article.querySelector("[data-testid=card-like]")!.parentElement!;
        const badges = [...row.children].map((child) => {
          const rect = child.getBoundingClientRect();
          return { text: child.textContent, left: rect.left, right: rect.right, height: rect.height, bottom: rect.bottom };
        });
        const texts: Array<{ text: string; top: number; bottom: number }> = [];
        const walker = document.createTreeWalker(opener, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (!node.textContent?.trim()) continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          const rects = [...range.getClientRects()];
          texts.push({ text: node.textContent, top: Math.min(...rects.map((rect) => rect.top)), bottom: Math.max(...rects.map((rect) => rect.bottom)) });
        }
        return {
          id: article.getAttribute("data-item-id"),
          width: box.width,
          left: box.left,
          right: box.right,
          kindTitle: row.children[1].getAttribute("title"),
          badges,
          previewBottom: opener.getBoundingClientRect().bottom,
          texts,
        };
      }),
    );
    expect(cards.map((entry) => entry.id)).toEqual(["t1", "p1", "f1", "t2"]);
    for (const entry of cards) {
      const at = entry.id!;
      expect(entry.width, at).toBe(208);
      // The like button, the kind badge, 18+ and Public or Private: one line each, side by side,
      // inside the card.
      const row = entry.badges;
      expect(row[0].text, at).toMatch(/^\d*$/);
      expect(row.at(-1)!.text, at).toMatch(/^(Public|Private)$/);
      for (const [index, badge] of row.entries()) {
        expect(badge.height, `${at} ${badge.text}`).toBeLessThanOrEqual(28);
        expect(badge.left, `${at} ${badge.text}`).toBeGreaterThanOrEqual(entry.left);
        expect(badge.right, `${at} ${badge.text}`).toBeLessThanOrEqual(entry.right);
        if (index > 0) expect(row[index - 1].right, `${at} ${badge.text}`).toBeLessThanOrEqual(badge.left);
      }
      // Every text the preview draws lies between the badges and the preview's bottom.
      const under = Math.max(...row.map((badge) => badge.bottom));
      expect(entry.texts.length, at).toBeGreaterThan(0);
      for (const text of entry.texts) {
        expect(text.top, `${at} "${text.text}"`).toBeGreaterThanOrEqual(under);
        expect(text.bottom, `${at} "${text.text}"`).toBeLessThanOrEqual(entry.previewBottom);
      }
    }
    // The kind badge that gives way keeps its whole text as its tooltip.
    expect(cards[0].kindTitle).toBe("Template · 1200×900");
    expect(await card(page, "p1").getByTestId("phrase-lines").innerText()).toBe([...lines.slice(0, 4), "+2 more"].join("\n"));
    await page.close();
  });
});

describe("texts from outside", () => {
  it("shows directional controls in titles, tags and notices instead of letting them turn text around", async () => {
    const page = await library({
      notices: true,
      switches: { "public-private": true },
      items: [
        { id: "b1", kind: "image", title: "Invoice \u202Egnp.exe", tags: ["\u202Efdp.exe"], createdAt: 10 },
        // Read right to left as a whole, its number stands at its end, on the right.
        { id: "b2", kind: "image", title: "2 \u05E9\u05DC\u05D5\u05DD", tags: ["\u05E9\u05DC\u05D5\u05DD"], createdAt: 9 },
      ],
    });
    const shown = await shows(card(page, "b1"));
    const inOrder = async (locator: Locator, needles: string[]) => inReadingOrder(await locator.evaluate(drawnAt, needles));
    const title = shown.locator("p", { hasText: "Invoice" });
    expect(await inOrder(title, ["Invoice", "gnp", "exe"]), "card title").toBe(true);
    const rightToLeft = card(page, "b2").locator("p", { hasText: "\u05E9" });
    expect(await inOrder(rightToLeft, ["\u05E9\u05DC\u05D5\u05DD", "2"]), "right-to-left title").toBe(true);
    expect(await inOrder(shown.getByRole("button", { name: /^Filter by tag/ }), ["fdp", "exe"]), "card tag").toBe(true);
    expect(await inOrder(page.getByTestId("library-tags").getByRole("button", { name: /fdp/ }), ["fdp", "exe"]), "tag chip").toBe(true);
    // The tooltip of a cut title reads as written too.
    expect(await title.getAttribute("title")).toBe("Invoice \uFFFDgnp.exe");

    await shown.getByRole("button", { name: /^Open Invoice/ }).click();
    const detail = await shows(page.getByTestId("item-detail"));
    expect(await inOrder(detail.getByRole("heading", { level: 2 }), ["Invoice", "gnp", "exe"]), "detail title").toBe(true);
    await detail.getByTestId("detail-copy-private").click();
    // The notice's own words stay where they belong around the title.
    const notice = await shows(page.getByTestId("notice").filter({ hasText: "to My items" }));
    expect(await inOrder(notice.locator("p").first(), ["Copied", "Invoice", "gnp", "exe", "to My items"]), "notice").toBe(true);
    await page.close();
  });

  it("breaks a long unbroken error message and title inside their frames", async () => {
    const long = "W".repeat(400);
    const page = await library({
      notices: true,
      switches: { "public-private": true },
      items: [{ id: "l1", kind: "image", title: long.slice(0, 120), createdAt: 10 }],
    });
    await shows(card(page, "l1"));
    await backendDo(page, (backend) => backend.fail("library/items:list", { code: "forbidden", message: "E".repeat(400) }));
    await page.getByTestId("library-kind-images").click();
    const error = await shows(page.getByTestId("library-error"));
    expect(await error.innerText()).toContain("E".repeat(40));
    const fits = (locator: Locator) =>
      locator.evaluate((frame) => {
        const outer = frame.getBoundingClientRect();
        return [frame, ...frame.querySelectorAll("p")].every((element) => {
          const rect = element.getBoundingClientRect();
          return element.scrollWidth <= element.clientWidth && rect.left >= outer.left && rect.right <= outer.right;
        });
      });
    expect(await fits(error), "error panel").toBe(true);

    await error.getByRole("button", { name: "Try again" }).click();
    await (await shows(card(page, "l1"))).getByRole("button", { name: /^Open W/ }).click();
    await (await shows(page.getByTestId("item-detail"))).getByTestId("detail-copy-private").click();
    const notice = await shows(page.getByTestId("notice").filter({ hasText: "to My items" }));
    expect(await fits(notice), "notice").toBe(true);
    await page.close();
  });
});

describe("previews", () => {
  it("say “No preview” where a preview address cannot be loaded", async () => {
    const page = await library({
      hold: ["library/items:list"],
      items: [
        { id: "a1", kind: "image", title: "Gone image", createdAt: 40 },
        { id: "x1", kind: "print", title: "Gone print", surfaceColor: "#223344", createdAt: 30 },
        { id: "t1", kind: "template", title: "Gone template", width: 1080, height: 1350, createdAt: 20 },
        { id: "ok", kind: "image", title: "Fine", createdAt: 10 },
      ],
    });
    // Storage answers 404 for every address but the last item's.
    await backendDo(page, (backend) => {
      backend.on("library/files:previewUrls", (args) =>
        Object.fromEntries((args.ids as string[]).map((id) => [id, `${backend.storage}/preview/${id}${id === "ok" ? ".png" : ".gone"}`])),
      );
      backend.release("library/items:list");
    });
    await page.waitForFunction(() => (document.querySelector("[data-item-id=ok] img") as HTMLImageElement | null)?.complete === true);
    for (const id of ["a1", "x1", "t1"]) {
      await shows(card(page, id).getByText("No preview"));
      expect(await card(page, id).locator("img").count(), id).toBe(0);
    }
    // The template's placeholder tells its size.
    expect(await card(page, "t1").innerText()).toContain("1080×1350");
    expect(await card(page, "ok").locator("img").evaluate((image) => (image as HTMLImageElement).naturalWidth)).toBe(1);
    expect(await card(page, "ok").getByText("No preview").count()).toBe(0);
    await page.close();
  });
});

describe("the upload dialog", () => {
  it("takes a title of at most 120 characters without control characters from a file name", async () => {
    const page = await library({ admin: true, items: [] });
    await page.getByTestId("library-upload").click();
    const dialog = await shows(page.getByTestId("upload-dialog"));
    const title = dialog.getByTestId("upload-title");
    const cases: Array<[string, (value: string) => void]> = [
      ["bell\u0007and\ttab.png", (value) => expect(value).toBe("bell and tab")],
      [
        `${"Quarterly-".repeat(20)}report\u0001.png`,
        (value) => {
          expect(value).toHaveLength(120);
          expect(value.startsWith("Quarterly-Quarterly-")).toBe(true);
        },
      ],
    ];
    for (const [name, check] of cases) {
      await title.fill("");
      await dialog.getByTestId("upload-file").setInputFiles([{ name, mimeType: "image/png", buffer: Buffer.from("png") }]);
      await page.waitForFunction(() => (document.querySelector("[data-testid=upload-title]") as HTMLInputElement).value !== "");
      const value = await title.inputValue();
      expect(value, JSON.stringify(name)).not.toMatch(/[\u0000-\u001f\u007f-\u009f]/);
      check(value);
    }
    await page.close();
  });
});

describe("the toolbar while the user signs in", () => {
  const TAGS = ["watercolour", "typography", "landscape", "botanical", "minimalist", "geometric", "handlettered", "vintage-ads", "silhouette", "monoline", "seamless", "gradient"];
  // [what, the top tags signed out, the account's top tags once signed in]
  const CASES: Array<[string, string[], string[]]> = [
    ["the same tags", TAGS, TAGS],
    ["more tags, on more lines", TAGS.slice(0, 3), TAGS],
  ];

  it("keeps a button where the user aimed at it when the account's tags arrive", async () => {
    for (const [what, signedOut, signedIn] of CASES) {
      const page = await library({
        signedIn: false,
        switches: { "public-private": true },
        hold: ["library/tags:top"],
        // The twelve chips take three lines.
        size: { width: 1024, height: 700 },
        items: [{ id: "a1", kind: "image", title: "Alpine Sun", createdAt: 10 }],
      });
      await page.evaluate(
        ([before, after]) => {
          const backend = (window as unknown as Window).__libraryBackend;
          backend.on("library/tags:top", () => (backend.token ? after : before).map((tag) => ({ tag })));
          backend.release("library/tags:top");
        },
        [signedOut, signedIn],
      );
      const chips = page.getByTestId("library-tags").getByRole("button");
      await page.waitForFunction((count) => document.querySelectorAll("[data-testid=library-tags] button").length === count, signedOut.length);
      await shows(card(page, "a1"));
      await countPending(page);
      const tagsHeight = () => page.getByTestId("library-tags").evaluate((group) => group.getBoundingClientRect().height);
      const heightSignedOut = await tagsHeight();

      // Signed in, with the account's settings read: the account's tags are still on their way.
      await backendDo(page, (backend) => backend.hold("library/tags:top"));
      await signIn(page);
      await untilAdult(page, "known");
      await page.waitForFunction(() => (window as unknown as Window).__libraryBackend.held("library/tags:top") === 1);
      // The chips shown stay until the new ones come.
      expect(await chips.count(), what).toBe(signedOut.length);
      const myItems = page.getByTestId("library-scope").getByRole("button", { name: "My items" });
      const aimed = (await myItems.boundingBox())!;
      const resultsTop = await page.getByTestId("library-results").evaluate((results) => results.getBoundingClientRect().top);

      await backendDo(page, (backend) => backend.release("library/tags:top"));
      await settled(page, "library/tags:top");
      expect(await chips.count(), what).toBe(signedIn.length);
      // More tags take more lines; the same ones leave the results where they were.
      if (signedIn.length > signedOut.length) expect(await tagsHeight(), what).toBeGreaterThan(heightSignedOut);
      else expect(await page.getByTestId("library-results").evaluate((results) => results.getBoundingClientRect().top), what).toBe(resultsTop);

      // The click lands where the user aimed, on the button.
      await page.mouse.click(aimed.x + aimed.width / 2, aimed.y + aimed.height / 2);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      expect(await myItems.getAttribute("aria-pressed"), what).toBe("true");
      expect(await page.getByTestId("library-results").getAttribute("aria-label"), what).toBe("Mixed my items");
      await page.close();
    }
  });
});

describe("answers after the user signed out", () => {
  it("leave the adult switch off and signed out", async () => {
    const page = await library({ items: [{ id: "x1", kind: "print", title: "Night Owl", adult: ["profanity"], createdAt: 10 }] });
    await countPending(page);
    const toggle = page.getByTestId("adult-switch");
    for (const answer of ["answered", "refused"] as const) {
      await untilAdult(page, "known");
      expect(await toggle.getAttribute("aria-checked"), answer).toBe("false");
      await page.evaluate((refused) => {
        const backend = (window as unknown as Window).__libraryBackend;
        backend.hold("library/settings:setAdult");
        // The backend took the change before the user signed out; only its answer is late.
        if (refused) backend.fail("library/settings:setAdult", { code: "forbidden" });
        else backend.on("library/settings:setAdult", (args) => ({ adult: args.on === true, admin: false }));
      }, answer === "refused");
      await toggle.click();
      await (await shows(page.getByTestId("adult-confirm"))).getByRole("button", { name: "I am 18 or older" }).click();
      await page.waitForFunction(() => (window as unknown as Window).__libraryBackend.held("library/settings:setAdult") === 1);
      await signOut(page);
      await untilAdult(page, "signed-out");
      await backendDo(page, (backend) => backend.release("library/settings:setAdult"));
      await settled(page, "library/settings:setAdult");
      expect(await adultStatus(page), answer).toBe("signed-out");
      expect(await toggle.getAttribute("aria-checked"), answer).toBe("false");
      expect(await toggle.isDisabled(), answer).toBe(false);
      expect(await card(page, "x1").count(), answer).toBe(0);
      // Signed in again, the screen reads the setting afresh.
      await backendDo(page, (backend) => void (backend.settings.adult = false));
      await signIn(page);
    }
    await page.close();
  });

  it("close the 18+ confirmation left open", async () => {
    const page = await library({ items: [{ id: "x1", kind: "print", title: "Night Owl", adult: ["profanity"], createdAt: 10 }] });
    await untilAdult(page, "known");
    await page.getByTestId("adult-switch").click();
    await shows(page.getByTestId("adult-confirm"));
    await signOut(page);
    await untilAdult(page, "signed-out");
    expect(await page.getByTestId("adult-confirm").count()).toBe(0);
    expect(await backendDo(page, (backend) => backend.callsOf("library/settings:setAdult").length)).toBe(0);
    await page.close();
  });

  it("open no item and tell nothing of an item asked for before", async () => {
    const page = await library({ items: [{ id: "t1", kind: "template", title: "Poster", createdAt: 10 }] });
    await shows(card(page, "t1"));
    await countPending(page);
    for (const [id, refused] of [
      ["t1", false],
      ["nope", false],
      ["t1", true],
    ] as const) {
      const at = `${id}${refused ? " refused" : ""}`;
      await page.waitForFunction(() => document.querySelector("[data-testid=library-screen]")?.getAttribute("data-signed-in") === "true");
      await page.evaluate((fails) => {
        const backend = (window as unknown as Window).__libraryBackend;
        backend.hold("library/items:get");
        if (fails) backend.fail("library/items:get", { code: "forbidden" });
      }, refused);
      await page.evaluate((wanted) => (window as unknown as Window).__hub.commands.run("library.open-item", { id: wanted }), id);
      await page.waitForFunction(() => (window as unknown as Window).__libraryBackend.held("library/items:get") === 1);
      await signOut(page);
      await page.waitForFunction(() => document.querySelector("[data-testid=library-screen]")?.getAttribute("data-signed-in") === "false");
      await backendDo(page, (backend) => backend.release("library/items:get"));
      await settled(page, "library/items:get");
      expect(await page.getByTestId("item-detail").count(), at).toBe(0);
      expect(await page.getByTestId("sign-in-prompt").count(), at).toBe(0);
      expect(await page.evaluate(() => (window as unknown as Window).__recorded.notices), at).toEqual([]);
      await signIn(page);
    }
    await page.close();
  });
});

describe("another user signing in without a sign-out", () => {
  it("reads the results and the account's settings again", async () => {
    const page = await library({ items: [{ id: "t1", kind: "template", title: "Poster", createdAt: 10 }] });
    await shows(card(page, "t1"));
    await untilAdult(page, "known");
    const asked = (path: string) => page.evaluate((wanted) => (window as unknown as Window).__libraryBackend.callsOf(wanted).length, path);
    const lists = await asked("library/items:list");
    const reads = await asked("library/settings:get");
    // Another user, without a sign-out in between.
    await page.evaluate(() => (window as unknown as Window).__fake.emit("auth://changed", { status: "signed_in", user: { id: "user-2", email: "other@example.test" } }));
    await page.waitForFunction(
      ([list, read]) => {
        const backend = (window as unknown as Window).__libraryBackend;
        return backend.callsOf("library/items:list").length > list && backend.callsOf("library/settings:get").length > read;
      },
      [lists, reads],
    );
    await untilAdult(page, "known");
    await shows(card(page, "t1"));
    await page.close();
  });
});
