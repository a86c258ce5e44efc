// The library tab in Chromium with records of every shape in its results: what cannot be shown is
// left out, the rest is drawn with neutral values on its card and in its item view.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { LibrarySetup } from "./library-harness";
import { useLibraryServer } from "./library-server";
import { TEST_BACKEND } from "./constants";

const server = useLibraryServer();

type Window = {
  LibraryHarness: { mountLibrary(setup: LibrarySetup): Promise<void> };
  __fake: { calls: Array<{ command: string; args: unknown }> };
};

type Fields = Record<string, unknown>;

const GOOD: Fields[] = [
  { id: "g1", kind: "image", title: "Good picture", tags: ["sun"], createdAt: 1_000 },
  { id: "g2", kind: "phrase", title: "Good phrases", lines: ["Hello", "There"], mime: "text/plain", createdAt: 999 },
];

// [what, the record (undefined: the field missing), what its card shows, what its item view shows]
const MENDED: Array<[string, Fields, string[], string[]]> = [
  ["adult null", { id: "b1", kind: "image", title: "Odd 1", adult: null }, ["Image"], ["Public catalog"]],
  ["adult missing", { id: "b2", kind: "image", title: "Odd 2", adult: undefined }, ["Image"], ["Public catalog"]],
  ["tags a text", { id: "b3", kind: "print", title: "Odd 3", tags: "retro, sun" }, ["Print"], ["No tags."]],
  ["tags missing", { id: "b4", kind: "font", title: "Odd 4", tags: undefined, mime: "font/woff2" }, ["Font"], ["No tags."]],
  ["phrase lines a text", { id: "b5", kind: "phrase", title: "Odd 5", lines: "one\ntwo", mime: "text/plain" }, ["Phrases · 0"], ["Phrases · 0"]],
  ["createdAt no date", { id: "b6", kind: "image", title: "Odd 6", createdAt: "yesterday" }, ["Image"], ["File", "image/png · 1.2 KB"]],
  ["template size null", { id: "b7", kind: "template", title: "Odd 7", width: null, height: null, previewState: "pending" }, ["Template", "Layered template"], ["Template"]],
  ["mime and size null", { id: "b8", kind: "image", title: "Odd 8", mime: null, size: null }, ["Image"], ["Added"]],
  ["title null and count a text", { id: "b9", kind: "image", title: null, likeCount: "many" }, ["Image"], ["Added"]],
];

const LEFT_OUT: Fields[] = [
  { id: null, kind: "image", title: "No id" },
  { id: "x2", kind: null, title: "No kind" },
];

async function library(items: Fields[]): Promise<Page> {
  const page = await server.open();
  await page.evaluate((given) => (window as unknown as Window).LibraryHarness.mountLibrary(given), {
    convexUrl: TEST_BACKEND,
    signedIn: true,
    storage: `${server.base}/storage`,
    items: items as LibrarySetup["items"],
  } as LibrarySetup);
  return page;
}

const card = (page: Page, id: string) => page.locator(`[data-testid=library-card][data-item-id=${id}]`);
const NOTHING_RAW = /\bnull\b|\bundefined\b|\bNaN\b|Invalid/;

describe("library records", () => {
  it("leaves out records that cannot be shown and shows the others with neutral values", async () => {
    const page = await library([...GOOD, ...MENDED.map(([, record]) => record), ...LEFT_OUT]);
    await card(page, "g1").waitFor();
    const shown = await page.locator("[data-testid=library-card]").evaluateAll((cards) => cards.map((entry) => entry.getAttribute("data-item-id")));
    expect(shown.sort()).toEqual(["g1", "g2", ...MENDED.map(([, record]) => String(record.id))].sort());

    for (const [what, record, onCard, inView] of MENDED) {
      const id = String(record.id);
      const text = await card(page, id).innerText();
      expect(text, what).not.toMatch(NOTHING_RAW);
      for (const words of onCard) expect(text, what).toContain(words);

      await card(page, id).locator("button[aria-label^='Open ']").click();
      const detail = page.getByTestId("item-detail");
      await detail.waitFor();
      const view = await detail.innerText();
      expect(view, what).not.toMatch(NOTHING_RAW);
      expect(view, what).not.toMatch(/ · \n| ·$|^· /m);
      for (const words of inView) expect(view, what).toContain(words);
      if (record.createdAt === "yesterday") expect(view, what).not.toContain("Added");
      if (record.mime === null) expect(view, what).not.toContain("File");
      await detail.getByRole("button", { name: "Close" }).click();
      await detail.waitFor({ state: "detached" });
    }

    // Reading the page was logged once: the records left out and the fields replaced.
    const lines = await page.evaluate(() =>
      (window as unknown as Window).__fake.calls
        .filter((call) => call.command === "hub_log" && (call.args as { event: string }).event === "tool.bad-records")
        .map((call) => (call.args as { data: Record<string, unknown> }).data),
    );
    const listed = lines.filter((data) => data.path === "library/items:list");
    expect(listed).toHaveLength(1);
    expect(listed[0]).toMatchObject({ toolId: "library", leftOut: 2, reasons: ["no id", "no kind"] });
    expect(listed[0].replaced).toEqual(expect.arrayContaining(["adult", "tags", "lines", "createdAt", "width", "height", "mime", "size", "title", "likeCount"]));
    await page.close();
  });
});
