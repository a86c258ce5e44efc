// The library tab at its edges in Chromium: titles taken from file names, and answers that
// arrive after the user signed out.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeLibraryBackend } from "./library-backend";
import type { LibrarySetup } from "./library-harness";
import { useLibraryServer } from "./library-server";
import { TEST_BACKEND } from "./constants";

const server = useLibraryServer();

type Window = {
  LibraryHarness: { mountLibrary(setup: LibrarySetup): Promise<void> };
  __libraryBackend: FakeLibraryBackend;
  __recorded: { notices: Array<{ tone: string; title: string; detail?: string }> };
  __hub: { commands: { run(id: string, args: object): Promise<{ ok: boolean }> } };
  __fake: { emit(event: string, payload: unknown): void };
  __pending: Record<string, number>;
};

const USER = { id: "user-1", email: "maker@example.test", name: "Maker" };

async function library(setup: Partial<LibrarySetup>): Promise<Page> {
  const page = await server.open();
  await page.evaluate((given) => (window as unknown as Window).LibraryHarness.mountLibrary(given), {
    convexUrl: TEST_BACKEND,
    signedIn: true,
    storage: `${server.base}/storage`,
    ...setup,
  } as LibrarySetup);
  return page;
}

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
