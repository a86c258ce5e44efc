// The library's grid in Chromium, for what a long scroll leaves behind in the web view: more
// fonts than the page's font-face cache holds come and go, and each font address becomes one
// face for the page's life; nothing that the grid makes and drops carries a backdrop filter, and a
// card's edge is its background's, not a rounded border (which the engine paints slowly). And
// for what signing out and in again leaves: each font file stays one face, however often its
// address is signed anew.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeLibraryBackend } from "./library-backend";
import type { LibrarySetup } from "./library-harness";
import { useLibraryServer } from "./library-server";
import { TEST_BACKEND } from "./constants";
import { FONT_FACE_LIMIT } from "../../src/library/font-faces";

const server = useLibraryServer();

type Window = {
  LibraryHarness: { mountLibrary(setup: LibrarySetup): Promise<void> };
  __madeFaces: string[];
  __libraryBackend: FakeLibraryBackend;
  __fake: { emit(event: string, payload: unknown): void };
};

// More fonts than the cache keeps in the document, newest first.
const FONTS = FONT_FACE_LIMIT + 34;
const ITEMS: LibrarySetup["items"] = Array.from({ length: FONTS }, (_, index) => ({
  id: `font${String(index).padStart(3, "0")}`,
  kind: "font" as const,
  title: `Font ${index}`,
  fontFamily: `Family ${index}`,
  mime: "font/woff2",
  createdAt: FONTS - index,
}));

/** Once every card on the screen shows its font: item id to the family it shows. */
async function fontsShown(page: Page): Promise<Record<string, string>> {
  const shown = await page.waitForFunction(() => {
    const scroller = document.querySelector("[data-testid=library-scroller]");
    if (!scroller) return null;
    const box = scroller.getBoundingClientRect();
    const seen = [...document.querySelectorAll<HTMLElement>("[data-testid=library-card]")].filter((card) => {
      const place = card.getBoundingClientRect();
      return place.bottom > box.top && place.top < box.bottom;
    });
    const families = seen.map((card) => [card.dataset.itemId, card.querySelector("[data-testid=font-specimen]")?.getAttribute("data-font-family")]);
    return seen.length > 0 && families.every(([, family]) => family) ? Object.fromEntries(families) : null;
  });
  return (await shown.jsonValue()) as Record<string, string>;
}

/** The families of the library's faces in the document. */
const documentFamilies = (page: Page) =>
  page.evaluate(() => [...document.fonts].map((face) => face.family.replace(/^"|"$/g, "")).filter((family) => family.startsWith("StackloreFont")));

async function library(setup: Partial<LibrarySetup>): Promise<Page> {
  const page = await server.open();
  // Every face the page makes, by its source.
  await page.evaluate(() => {
    const made: string[] = [];
    Object.defineProperty(window, "__madeFaces", { value: made });
    window.FontFace = new Proxy(FontFace, {
      construct(target, args, newTarget) {
        made.push(String(args[1]));
        return Reflect.construct(target, args, newTarget) as object;
      },
    });
  });
  await page.evaluate((given) => (window as unknown as Window).LibraryHarness.mountLibrary(given), {
    convexUrl: TEST_BACKEND,
    signedIn: true,
    storage: `${server.base}/storage`,
    ...setup,
  } as LibrarySetup);
  return page;
}

describe("library grid while it scrolls", () => {
  it("makes each font address into one face for the page's life, however often its cards come and go", async () => {
    const page = await library({ items: ITEMS, switches: { "font-preview": true } });
    const top = await fontsShown(page);
    // Down to the end of the list a screen at a time, each screen showing its fonts.
    for (;;) {
      const moved = await page.evaluate(() => {
        const scroller = document.querySelector("[data-testid=library-scroller]")!;
        const before = scroller.scrollTop;
        scroller.scrollTop = before + scroller.clientHeight;
        return scroller.scrollTop !== before;
      });
      await fontsShown(page);
      if (!moved && (await page.getByTestId("library-end").count()) > 0) break;
    }
    const made = await page.evaluate(() => (window as unknown as Window).__madeFaces);
    expect(made).toHaveLength(FONTS);
    // The top's faces have left the document for the later ones.
    const inDocument = await documentFamilies(page);
    expect(inDocument.length).toBeLessThanOrEqual(FONT_FACE_LIMIT);
    expect(Object.values(top).filter((family) => inDocument.includes(family))).toEqual([]);

    // Back at the top, each card shows the face made for it the first time, put back.
    await page.evaluate(() => (document.querySelector("[data-testid=library-scroller]")!.scrollTop = 0));
    expect(await fontsShown(page)).toEqual(top);
    const again = await page.evaluate(() => (window as unknown as Window).__madeFaces);
    expect(again).toEqual(made);
    expect(new Set(again).size).toBe(FONTS);
    expect((await documentFamilies(page)).filter((family) => Object.values(top).includes(family)).sort()).toEqual(Object.values(top).sort());
    await page.close();
  });

  it("draws its cards, badges and buttons without a backdrop filter", async () => {
    const mixed: LibrarySetup["items"] = [
      { id: "a1", kind: "image", title: "Alpine Sun", tags: ["retro"], likeCount: 3, createdAt: 60 },
      { id: "f1", kind: "font", title: "Brush Script", fontFamily: "Brush", mime: "font/woff2", createdAt: 50 },
      { id: "p1", kind: "phrase", title: "Coffee quotes", lines: ["But first, coffee"], mime: "text/plain", createdAt: 40 },
      { id: "x1", kind: "print", title: "Night Owl", surfaceColor: "#fff", adult: ["profanity"], createdAt: 30 },
      { id: "t1", kind: "template", title: "Poster", width: 1080, height: 1350, createdAt: 20 },
    ];
    // Every badge and button a card may carry: like, kind, adult, public.
    const page = await library({ items: mixed, adult: true, switches: { "public-private": true } });
    await page.locator("[data-testid=library-card][data-item-id=t1]").waitFor();
    await page.getByTestId("card-adult").waitFor();
    const filtered = await page.evaluate(() =>
      [...document.querySelectorAll("[data-testid=library-grid] *")]
        .filter((element) => getComputedStyle(element).backdropFilter !== "none")
        .map((element) => element.outerHTML.slice(0, 80)),
    );
    expect(filtered).toEqual([]);
    expect(await page.locator("[data-testid=library-card]").count()).toBe(5);
    await page.close();
  });

  it("draws a card's edge in the line colour over the card's, lighter under the pointer, and its checkerboard, with no border or gradient painted", async () => {
    const page = await library({ items: [{ id: "a1", kind: "image", title: "Alpine Sun", tags: ["retro"], createdAt: 60 }] });
    const card = page.locator("[data-testid=library-card]");
    await card.waitFor();
    // A rounded border and gradient layers are what the engine paints slowly: the border is there
    // for its width, unseen, and the edge and the checkerboard are plain fills.
    expect(await card.evaluate((element) => getComputedStyle(element).borderLeftColor)).toBe("rgba(0, 0, 0, 0)");
    expect(await card.evaluate((element) => getComputedStyle(element).backgroundImage)).toBe("none");
    const box = (await card.boundingBox())!;
    /** The colours on the screen at the given points. */
    const colours = async (points: Array<[number, number]>) => {
      const shot = (await page.screenshot()).toString("base64");
      return page.evaluate(
        async ({ shot, points }) => {
          const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${shot}`)).blob());
          const canvas = new OffscreenCanvas(image.width, image.height);
          const context = canvas.getContext("2d")!;
          context.drawImage(image, 0, 0);
          return points.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)]);
        },
        { shot, points: points.map(([x, y]) => [Math.round(x), Math.round(y)] as [number, number]) },
      );
    };
    // The card's left edge, 20px above its bottom (below the preview), and just inside it.
    const y = box.y + box.height - 20;
    const edge = async () => {
      const [at, inside] = await colours([
        [box.x, y],
        [box.x + 1, y],
      ]);
      return { edge: at, inside };
    };
    const near = (seen: number[], wanted: number[]) => seen.every((value, index) => Math.abs(value - wanted[index]) <= 2);
    // #ffffff17 over the card's #171a20, and the card's own inside.
    const still = await edge();
    expect(near(still.edge, [44, 47, 52]), JSON.stringify(still)).toBe(true);
    expect(near(still.inside, [23, 26, 32]), JSON.stringify(still)).toBe(true);
    // The preview's checkerboard, from the corner inside the edge, below the badges: 8px squares,
    // the darker ones where the row and column of squares differ in parity.
    const [dark, light] = await colours([
      [box.x + 1 + 20, box.y + 1 + 44],
      [box.x + 1 + 28, box.y + 1 + 44],
    ]);
    expect(near(dark, [28, 32, 39]), JSON.stringify(dark)).toBe(true);
    expect(near(light, [21, 24, 29]), JSON.stringify(light)).toBe(true);
    // Under the pointer: #ffffff2e over the card's, once the change has run.
    await page.mouse.move(box.x + box.width / 2, y);
    await page.waitForFunction(() => getComputedStyle(document.querySelector("[data-testid=library-card]")!).backgroundColor === "rgb(65, 67, 72)");
    const hovered = await edge();
    expect(near(hovered.edge, [65, 67, 72]), JSON.stringify(hovered)).toBe(true);
    expect(near(hovered.inside, [23, 26, 32]), JSON.stringify(hovered)).toBe(true);
    await page.close();
  });
});

describe("font cards across sign-outs", () => {
  const account = (page: Page, user: object | null) =>
    page.evaluate(
      (signedIn) => (window as unknown as Window).__fake.emit("auth://changed", signedIn ? { status: "signed_in", user: signedIn } : { status: "signed_out" }),
      user,
    );
  const signedIn = (page: Page, value: boolean) =>
    page.waitForFunction((wanted) => document.querySelector("[data-testid=library-screen]")?.getAttribute("data-signed-in") === String(wanted), value);

  it("keep one face per font file while every sign-in and sign-out signs its address anew", async () => {
    const page = await library({ items: ITEMS.slice(0, 12), switches: { "font-preview": true } });
    // Storage signs every address it hands out anew, as it does for each account and expiry.
    await page.evaluate(() => {
      const backend = (window as unknown as Window).__libraryBackend;
      let signed = 0;
      backend.on("library/files:fontUrls", (args) => {
        signed += 1;
        return Object.fromEntries((args.ids as string[]).map((id) => [id, { url: `${backend.storage}/font/${id}.woff2?signature=${signed}`, expiresAt: null }]));
      });
    });
    const shown = await fontsShown(page);
    const made = await page.evaluate(() => (window as unknown as Window).__madeFaces.length);
    const families = (await documentFamilies(page)).sort();
    const asked = () => page.evaluate(() => (window as unknown as Window).__libraryBackend.callsOf("library/files:fontUrls").length);
    for (let cycle = 1; cycle <= 10; cycle++) {
      for (const user of [null, { id: "user-1", email: "maker@example.test", name: "Maker" }]) {
        const before = await asked();
        await account(page, user);
        await signedIn(page, user !== null);
        // The cards come again and ask for their fonts, under new addresses; each shows the face
        // it had.
        await page.waitForFunction(
          (count) => (window as unknown as Window).__libraryBackend.callsOf("library/files:fontUrls").length > count,
          before,
        );
        expect(await fontsShown(page), `cycle ${cycle}`).toEqual(shown);
      }
    }
    expect(await page.evaluate(() => (window as unknown as Window).__madeFaces.length)).toBe(made);
    expect((await documentFamilies(page)).sort()).toEqual(families);
    await page.close();
  });
});
