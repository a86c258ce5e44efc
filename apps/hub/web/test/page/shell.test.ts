// The shell in Debian's Chromium with the fake native object: tab strip and shortcuts, welcome
// screen, account views, the page's half of the quit flow, notices, switches and chat.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  answerWith,
  argsOf,
  defaultAnswers,
  developerPage,
  emit,
  logsOf,
  openPage,
  releaseHeld,
  untilHeld,
  untilListening,
  usePageSuite,
} from "./harness";
import { pressWebKitGtkTab } from "./webkit-keys";

const suite = usePageSuite();
const ALL_TOOLS = ["brennic", "scenova", "lumetto", "glyphane", "library"];
const LIMIT = { timeout: 10_000 };

async function tabOrder(page: Page): Promise<string[]> {
  return page.getByRole("tab").evaluateAll((tabs) => tabs.map((tab) => tab.id.replace(/^tab-/, "")));
}

async function shownTool(page: Page): Promise<string | null> {
  return page.evaluate(() => document.querySelector("[role=tab][aria-selected=true]")?.id.replace(/^tab-/, "") ?? null);
}

async function openShell(options: Parameters<typeof openPage>[2]) {
  const opened = await openPage(suite.browser(), suite.server(), options);
  await opened.page.getByTestId("hub-shell").waitFor();
  return opened;
}

describe("tab strip and shortcuts", () => {
  it("shows every enabled tool in order and switches with the shortcut table, typed or forwarded", async () => {
    const { page, context } = await openShell(developerPage({ "brennic.tool": true }));
    expect(await tabOrder(page)).toEqual(ALL_TOOLS);
    expect(await page.getByTestId("tab-brennic").getAttribute("title")).toBe(
      "Get images print-ready: upscale, remove backgrounds and colours, set DPI, compress. (Ctrl+1)",
    );
    // The page's last word on each key: whether its default action was cancelled.
    await page.evaluate(() => window.addEventListener("keydown", (event) => ((window as unknown as { __cancelled: boolean }).__cancelled = event.defaultPrevented)));
    const cancelled = () => page.evaluate(() => (window as unknown as { __cancelled: boolean }).__cancelled);

    const table: Array<[string, string, string, boolean]> = [
      ["lumetto", "Control+Tab", "glyphane", true],
      ["lumetto", "Control+Shift+Tab", "scenova", true],
      ["lumetto", "Control+PageDown", "glyphane", true],
      ["lumetto", "Control+PageUp", "scenova", true],
      ["lumetto", "Control+1", "brennic", true],
      ["lumetto", "Control+5", "library", true],
      ["lumetto", "Control+6", "lumetto", false],
      ["library", "Control+Tab", "brennic", true],
      ["lumetto", "Control+Alt+Tab", "lumetto", false],
      ["lumetto", "Control+Meta+1", "lumetto", false],
      ["lumetto", "Control+Shift+PageDown", "lumetto", false],
    ];
    for (const [from, keys, to, wasCancelled] of table) {
      await page.getByTestId(`tab-${from}`).click();
      await page.locator("body").focus();
      await page.keyboard.press(keys);
      await expect.poll(() => shownTool(page), { ...LIMIT, message: `${from} ${keys}` }).toBe(to);
      expect(await cancelled(), `${from} ${keys}`).toBe(wasCancelled);
    }
    // Ctrl+Shift+Tab as WebKitGTK gives it (key "Unidentified", code "Tab").
    for (const [from, to] of [
      ["lumetto", "scenova"],
      ["brennic", "library"],
    ]) {
      await page.getByTestId(`tab-${from}`).click();
      await page.locator("body").focus();
      expect(await pressWebKitGtkTab(page, { shift: true, ctrl: true }), from).toBe(true);
      await expect.poll(() => shownTool(page), { ...LIMIT, message: `${from} Ctrl+Shift+Tab of WebKitGTK` }).toBe(to);
    }

    // The same through a native tool's forwarded accelerators, each logged with its target.
    await untilListening(page, "native://key");
    await page.getByTestId("tab-lumetto").click();
    const forwarded: Array<[string, string | null]> = [
      ["Ctrl+Shift+Tab", "scenova"],
      ["ctrl+tab", "lumetto"],
      ["Ctrl+PageDown", "glyphane"],
      ["Ctrl+5", "library"],
      ["Hyper+Tab", null],
      ["Ctrl+", null],
      ["Ctrl+9", null],
    ];
    for (const [accel, target] of forwarded) {
      await emit(page, "native://key", { toolId: "lumetto", accel });
      await expect
        .poll(async () => (await logsOf(page)).filter((line) => line.event === "shell.native-key").at(-1)?.data, LIMIT)
        .toEqual({ toolId: "lumetto", accel, target });
    }
    expect(await shownTool(page)).toBe("library");
    await context.close();
  });

  it("moves with the arrow keys inside the strip, brings a tool forward on attention, and follows its switch", async () => {
    const { page, context } = await openShell(developerPage());
    await page.getByTestId("tab-scenova").click();
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => shownTool(page), LIMIT).toBe("library");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("tab-library");
    await page.keyboard.press("Home");
    await expect.poll(() => shownTool(page), LIMIT).toBe("scenova");

    await untilListening(page, "native://attention");
    await emit(page, "native://attention", { toolId: "lumetto", reason: "dialog" });
    await expect.poll(() => shownTool(page), LIMIT).toBe("lumetto");

    // Switching the shown tool off shows the first tool; switching it on again shows it again.
    await page.getByTestId("switches-toggle").click();
    await page.getByTestId("switch-lumetto.tool").click();
    await expect.poll(() => tabOrder(page), LIMIT).toEqual(["scenova", "glyphane", "library"]);
    expect(await shownTool(page)).toBe("scenova");
    await page.getByTestId("switch-lumetto.tool").click();
    await expect.poll(() => shownTool(page), LIMIT).toBe("lumetto");
    await context.close();
  });

  it("scrolls a strip wider than its room by the wheel and keeps the shown tab in view", async () => {
    const { page, context } = await openShell(developerPage({ "brennic.tool": true }));
    await page.setViewportSize({ width: 760, height: 600 });
    await untilListening(page, "native://title");
    await emit(page, "native://title", { toolId: "lumetto", title: "A poster with a very long name indeed.lum", dirty: true });
    await page.getByTestId("tab-title-lumetto").waitFor();
    const row = page.getByRole("tablist", { name: "Tools" }).locator("..");
    const strip = () => row.evaluate((element) => ({ scroll: element.scrollLeft, overflow: element.scrollWidth - element.clientWidth }));
    /** Whether the tool's tab lies whole in the row's room. */
    const whole = (tool: string) =>
      row.evaluate((element, id) => {
        const room = element.getBoundingClientRect();
        const box = document.getElementById(`tab-${id}`)!.getBoundingClientRect();
        return box.left >= room.left - 0.5 && box.right <= room.right + 0.5;
      }, tool);
    expect((await strip()).overflow).toBeGreaterThan(100);

    // Shortcuts and a native tool's attention bring the shown tab into view, at either end.
    await untilListening(page, "native://attention");
    const shows: Array<[string, () => Promise<unknown>]> = [
      ["library", () => page.keyboard.press("Control+5")],
      ["brennic", () => page.keyboard.press("Control+Tab")],
      ["library", () => page.keyboard.press("Control+Shift+Tab")],
      ["lumetto", () => emit(page, "native://attention", { toolId: "lumetto", reason: "dialog" })],
    ];
    for (const [tool, show] of shows) {
      await page.locator("body").focus();
      await show();
      await expect.poll(() => shownTool(page), LIMIT).toBe(tool);
      await expect.poll(() => whole(tool), { ...LIMIT, message: tool }).toBe(true);
    }
    // A room grown narrower keeps it in view too.
    await page.keyboard.press("Control+5");
    await expect.poll(() => whole("library"), LIMIT).toBe(true);
    await page.setViewportSize({ width: 700, height: 600 });
    await expect.poll(() => whole("library"), LIMIT).toBe(true);

    // The wheel turned up and down over the strip scrolls it sideways, from end to end.
    const box = (await row.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -5000);
    await expect.poll(async () => (await strip()).scroll, LIMIT).toBe(0);
    expect(await whole("brennic")).toBe(true);
    await page.mouse.wheel(0, 5000);
    await expect.poll(async () => (await strip()).scroll, LIMIT).toBeGreaterThanOrEqual((await strip()).overflow - 1);
    await context.close();
  });

  it("shows a tab's title and unsaved dot from the native title report", async () => {
    const { page, context } = await openShell(developerPage());
    await untilListening(page, "native://title");
    await emit(page, "native://title", { toolId: "lumetto", title: "", dirty: true });
    await page.getByTestId("tab-dirty-lumetto").waitFor();
    expect(await page.getByTestId("tab-title-lumetto").count()).toBe(0);
    await emit(page, "native://title", { toolId: "lumetto", title: "Poster.lum", dirty: false });
    await page.getByTestId("tab-title-lumetto").waitFor();
    expect(await page.getByTestId("tab-title-lumetto").textContent()).toBe("Poster.lum");
    expect(await page.getByTestId("tab-dirty-lumetto").count()).toBe(0);
    await context.close();
  });
});

describe("welcome screen", () => {
  it("shows until the user looks around, and not again", async () => {
    const { page, context } = await openShell({ fake: defaultAnswers() });
    await page.getByTestId("welcome-screen").waitFor();
    expect(await shownTool(page)).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem("tessary.welcome-seen"))).toBeNull();
    await page.getByTestId("welcome-continue").click();
    await page.getByTestId("welcome-screen").waitFor({ state: "detached" });
    expect(await shownTool(page)).toBe("scenova");
    expect(await page.evaluate(() => localStorage.getItem("tessary.welcome-seen"))).toBe("1");

    await page.reload();
    await page.getByTestId("hub-shell").waitFor();
    expect(await page.getByTestId("welcome-screen").count()).toBe(0);
    await context.close();
  });

  it("signs in from the welcome screen and then shows the first tool", async () => {
    const { page, context } = await openShell({ fake: { ...defaultAnswers(), auth_sign_in: { hold: true } } });
    await page.getByTestId("welcome-sign-in").click();
    await untilHeld(page, "auth_sign_in");
    await releaseHeld(page, "auth_sign_in", { value: { status: "signing_in" } });
    await page.getByTestId("welcome-screen").getByText("Finish signing in in your browser").waitFor();
    await page.getByTestId("handoff-waiting").waitFor();

    await emit(page, "auth://changed", { status: "signed_in", user: { id: "u1", email: "ann@example.com" }, expiresAt: 1 });
    await page.getByTestId("welcome-screen").waitFor({ state: "detached" });
    expect(await shownTool(page)).toBe("scenova");
    expect(await page.evaluate(() => localStorage.getItem("tessary.welcome-seen"))).toBe("1");
    expect(await page.getByTestId("status-bar").textContent()).toContain("ann@example.com");
    await context.close();
  });

  it("never shows for a kept session, and says when sign-in is not configured", async () => {
    const kept = await openShell({ fake: { ...defaultAnswers(), auth_state: { value: { status: "signed_in", user: { id: "u1" } } } } });
    expect(await kept.page.getByTestId("welcome-screen").count()).toBe(0);
    expect(await shownTool(kept.page)).toBe("scenova");
    await kept.context.close();

    const { page, context } = await openShell({
      fake: { ...defaultAnswers(), hub_info: { value: { version: "0.1.7", channel: "stable", platform: "linux", authConfigured: false } } },
    });
    await page.getByTestId("welcome-not-configured").waitFor();
    expect(await page.getByTestId("welcome-sign-in").isDisabled()).toBe(true);
    expect(await page.getByTestId("sign-in-button").getAttribute("title")).toBe("Sign-in is not configured in this build");
    await context.close();
  });
});

describe("account views", () => {
  it("draws the initials of every kind of name and offers the e-mail and sign-out in the menu", async () => {
    const { page, context } = await openShell({ fake: defaultAnswers(), storage: { "tessary.welcome-seen": "1" } });
    await untilListening(page, "auth://changed");
    const users: Array<[Record<string, string>, string, string]> = [
      [{ id: "1", name: "heron" }, "HE", "Account: heron"],
      [{ id: "2", name: "Blue Heron", email: "bh@example.com" }, "BH", "Account: Blue Heron"],
      [{ id: "3", email: "blue.heron@example.com" }, "BH", "Account: blue.heron@example.com"],
      [{ id: "4", name: "Анна Петрова" }, "АП", "Account: Анна Петрова"],
      [{ id: "5" }, "?", "Account: Signed in"],
    ];
    for (const [user, letters, label] of users) {
      await emit(page, "auth://changed", { status: "signed_in", user, expiresAt: 1 });
      await expect.poll(() => page.getByTestId("account-initials").textContent(), LIMIT).toBe(letters);
      expect(await page.getByTestId("account-button").getAttribute("aria-label")).toBe(label);
    }

    await emit(page, "auth://changed", { status: "signed_in", user: { id: "2", name: "Blue Heron", email: "bh@example.com" }, expiresAt: 1 });
    const button = page.getByTestId("account-button");
    await button.click();
    expect(await page.getByTestId("account-email").textContent()).toBe("bh@example.com");
    expect(await button.getAttribute("aria-expanded")).toBe("true");
    // Escape closes the menu and gives the focus back to the account button.
    await page.getByTestId("sign-out-button").focus();
    await page.keyboard.press("Escape");
    await page.getByTestId("account-menu").waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("account-button");
    // A press elsewhere closes it and leaves the focus where it was.
    await button.click();
    await page.getByTestId("status-bar").click();
    await page.getByTestId("account-menu").waitFor({ state: "detached" });
    // Tab past its last button into the page closes it; Tab from the button into it does not.
    await button.click();
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("sign-out-button");
    expect(await page.getByTestId("account-menu").isVisible()).toBe(true);
    await page.keyboard.press("Tab");
    await page.getByTestId("account-menu").waitFor({ state: "detached" });
    expect(await button.getAttribute("aria-expanded")).toBe("false");
    expect(await page.evaluate(() => !!document.activeElement?.closest("[data-testid=account-status]"))).toBe(false);

    await answerWith(page, "auth_sign_out", { hold: true });
    await button.click();
    await page.getByTestId("sign-out-button").click();
    await page.getByTestId("account-menu").waitFor({ state: "detached" });
    await untilHeld(page, "auth_sign_out");
    await button.click();
    expect(await page.getByTestId("sign-out-button").isDisabled()).toBe(true);
    await releaseHeld(page, "auth_sign_out", { value: { status: "signed_out" } });
    await page.getByTestId("sign-in-button").waitFor();
    await context.close();
  });

  it("opens the account menu once for a double-click on its button, and the chat panel's toggle turns once", async () => {
    const settled = (page: Page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    {
      const { page, context } = await openShell({ fake: defaultAnswers(), storage: { "tessary.welcome-seen": "1" } });
      await untilListening(page, "auth://changed");
      await emit(page, "auth://changed", { status: "signed_in", user: { id: "2", name: "Blue Heron" }, expiresAt: 1 });
      await page.getByTestId("account-button").dblclick();
      await settled(page);
      expect(await page.getByTestId("account-menu").isVisible()).toBe(true);
      await context.close();
    }
    {
      const { page, context } = await openShell(developerPage());
      const panel = page.getByTestId("chat-panel");
      await panel.waitFor();
      await page.getByTestId("chat-toggle").dblclick();
      await settled(page);
      expect(await panel.count()).toBe(0);
      expect(await page.evaluate(() => localStorage.getItem("tessary.chat-open"))).toBe("0");
      await context.close();
    }
  });

  it("cancels a sign-in whose call is still running, and forgets the hand-off link", async () => {
    const { page, context } = await openShell({
      fake: { ...defaultAnswers(), auth_sign_in: { hold: true }, auth_cancel: { value: { status: "signed_out" } } },
      storage: { "tessary.welcome-seen": "1" },
    });
    await page.getByTestId("sign-in-button").click();
    await untilHeld(page, "auth_sign_in");
    await emit(page, "auth://changed", { status: "signing_in" });
    await untilListening(page, "auth://handoff-opened");
    await emit(page, "auth://handoff-opened", { url: "https://account.example.test/sign-in?code_challenge=abc" });
    await page.getByTestId("account-button").click();
    await page.getByTestId("handoff-link").waitFor();
    expect(await page.getByTestId("handoff-link").textContent()).toBe("https://account.example.test/sign-in?code_challenge=abc");

    await page.getByRole("button", { name: "Cancel sign-in" }).click();
    await page.getByTestId("handoff-link").waitFor({ state: "detached" });
    await expect.poll(() => argsOf(page, "auth_cancel"), LIMIT).toHaveLength(1);
    await expect.poll(() => page.getByTestId("account-status").getAttribute("data-status"), LIMIT).toBe("signed_out");
    await context.close();
  });

  it("signs in once for a double- or a triple-click on the header's Sign in; a click of its own on Cancel cancels", async () => {
    for (const clicks of [2, 3]) {
      const { page, context } = await openShell({
        fake: { ...defaultAnswers(), auth_sign_in: { hold: true }, auth_cancel: { value: { status: "signed_out" } } },
        storage: { "tessary.welcome-seen": "1" },
      });
      await untilListening(page, "auth://changed");
      const box = (await page.getByTestId("sign-in-button").boundingBox())!;
      const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
      await page.mouse.click(x, y);
      // The sign-in under way: the waiting pill takes the button's place before the next click.
      await untilHeld(page, "auth_sign_in");
      await emit(page, "auth://changed", { status: "signing_in" });
      await page.getByTestId("handoff-waiting").waitFor();
      // What the later clicks come down on: the pill's Cancel.
      expect(await page.evaluate(([atX, atY]) => document.elementFromPoint(atX, atY)?.closest("button")?.textContent, [x, y])).toBe("Cancel");
      // The later clicks of the same multi-click, as the system counts them.
      for (let count = 2; count <= clicks; count += 1) {
        await page.mouse.down({ clickCount: count });
        await page.mouse.up({ clickCount: count });
      }
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      expect(await argsOf(page, "auth_cancel"), `${clicks} clicks`).toHaveLength(0);
      expect(await page.getByTestId("account-status").getAttribute("data-status"), `${clicks} clicks`).toBe("signing_in");
      // A click of its own on Cancel cancels.
      await page.mouse.click(x, y);
      await expect.poll(() => argsOf(page, "auth_cancel"), LIMIT).toHaveLength(1);
      await expect.poll(() => page.getByTestId("account-status").getAttribute("data-status"), LIMIT).toBe("signed_out");
      expect(await argsOf(page, "auth_sign_in"), `${clicks} clicks`).toHaveLength(1);
      await context.close();
    }
  });

  it("shows a sign-in error as text, never as markup", async () => {
    const hostile = '<img src=x onerror="window.__ran=1">failed & <b>bold</b>';
    const { page, context } = await openShell({ fake: defaultAnswers(), storage: { "tessary.welcome-seen": "1" } });
    await untilListening(page, "auth://changed");
    await emit(page, "auth://changed", { status: "error", error: hostile });
    await page.getByTestId("sign-in-button").getByText("Try again").waitFor();
    await page.getByTestId("account-button").click();
    expect(await page.getByTestId("auth-error").textContent()).toBe(hostile);
    expect(await page.getByTestId("account-menu").locator("img, b").count()).toBe(0);
    expect(await page.getByTestId("status-bar").textContent()).toContain("Sign-in error");
    expect(await page.evaluate(() => (window as unknown as { __ran?: number }).__ran)).toBeUndefined();
    await context.close();
  });
});

describe("quit", () => {
  it("answers the close query with every enabled web tool", async () => {
    const { page, context } = await openShell(developerPage({ "brennic.tool": true }));
    await untilListening(page, "hub://close-query");
    await emit(page, "hub://close-query", {});
    await expect.poll(() => argsOf(page, "hub_close_web_unsaved"), LIMIT).toEqual([
      {
        tools: [
          { toolId: "brennic", dirty: false, unknown: false, documents: [] },
          { toolId: "scenova", dirty: false, unknown: false, documents: [] },
          { toolId: "glyphane", dirty: false, unknown: false, documents: [] },
        ],
      },
    ]);
    expect(await page.getByTestId("close-prompt").isVisible()).toBe(false);
    await context.close();
  });

  it("words the close prompt, sends cancel on Escape only once the answer settles, and lets a new prompt replace it", async () => {
    const { page, context } = await openShell({ ...developerPage(), fake: { ...developerPage().fake, hub_close_answer: { hold: true } } });
    const prompt = page.getByTestId("close-prompt");
    await untilListening(page, "hub://close-prompt");
    await emit(page, "hub://close-prompt", {
      reason: "close",
      tools: [
        {
          toolId: "lumetto",
          dirty: true,
          unknown: false,
          documents: [
            { title: "Poster", path: "/home/ann/Poster.lum" },
            { title: "Untitled", path: null },
          ],
        },
      ],
    });
    await prompt.waitFor();
    expect(await prompt.getAttribute("data-reason")).toBe("close");
    expect(await prompt.getByRole("heading").textContent()).toBe("Save changes before closing Tessary?");
    expect(await page.locator("#close-prompt-detail").textContent()).toBe("Lumetto has unsaved work. If you don't save, your changes will be lost.");
    const lines = page.getByTestId("close-prompt-document");
    const described = await lines.evaluateAll((items) =>
      items.map((item) => [
        Array.from(item.children)
          .filter((child) => child.tagName.toLowerCase() !== "svg")
          .map((child) => child.textContent)
          .join("|"),
        item.getAttribute("title"),
      ]),
    );
    expect(described).toEqual([
      ["Poster", "/home/ann/Poster.lum"],
      ["Untitled|never saved", "Never saved"],
    ]);
    expect(await lines.first().locator("svg[data-product=lumetto]").count()).toBe(1);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("close-prompt-save");
    expect((await logsOf(page)).find((line) => line.event === "shell.close-prompt")?.data).toEqual({ tools: ["lumetto"] });

    // Escape answers "cancel"; the dialog stays until the answer has settled.
    await page.keyboard.press("Escape");
    await untilHeld(page, "hub_close_answer");
    expect(await argsOf(page, "hub_close_answer")).toEqual([{ choice: "cancel" }]);
    expect(await prompt.isVisible()).toBe(true);
    expect(await page.getByTestId("close-prompt-save").isDisabled()).toBe(true);

    // A new prompt replaces the shown one and enables its buttons again.
    await emit(page, "hub://close-prompt", {
      reason: "update",
      tools: [
        { toolId: "lumetto", dirty: true, unknown: false, documents: [{ title: "Poster", path: null }] },
        { toolId: "glyphane", dirty: false, unknown: true, documents: [] },
      ],
    });
    await expect.poll(() => prompt.getAttribute("data-reason"), LIMIT).toBe("update");
    expect(await prompt.getByRole("heading").textContent()).toBe("Save changes before Tessary restarts to update?");
    expect(await page.locator("#close-prompt-detail").textContent()).toBe(
      "Lumetto, Glyphane have unsaved work. If you don't save, your changes will be lost.",
    );
    expect(await page.getByTestId("close-prompt-unknown").textContent()).toBe("Glyphane did not answer in time and may have unsaved work.");
    expect(await page.getByTestId("close-prompt-save").isDisabled()).toBe(false);

    // The first answer settling does not take the new prompt away; the new one's answer does.
    await releaseHeld(page, "hub_close_answer", { value: null });
    await page.getByTestId("close-prompt-discard").click();
    await expect.poll(() => argsOf(page, "hub_close_answer"), LIMIT).toEqual([{ choice: "cancel" }, { choice: "discard" }]);
    await expect.poll(() => prompt.isVisible(), LIMIT).toBe(false);
    await context.close();
  });

  it("opens the first dirty web tool when Save is chosen", async () => {
    const { page, context } = await openShell(developerPage());
    await untilListening(page, "hub://close-prompt");
    await emit(page, "hub://close-prompt", {
      tools: [
        { toolId: "lumetto", dirty: true, unknown: false, documents: [] },
        { toolId: "glyphane", dirty: true, unknown: false, documents: [{ title: "Sheet", path: null }] },
      ],
    });
    await page.getByTestId("close-prompt-save").click();
    await expect.poll(() => argsOf(page, "hub_close_answer"), LIMIT).toEqual([{ choice: "save" }]);
    expect(await shownTool(page)).toBe("glyphane");
    await context.close();
  });
});

describe("notices", () => {
  it("keeps the newest four and lets each go 5 s after it first showed", async () => {
    const opened = await openPage(suite.browser(), suite.server(), {
      ...developerPage(),
      before: (target) => target.clock.install(),
    });
    const { page, context } = opened;
    await page.getByTestId("hub-shell").waitFor();
    await page.clock.pauseAt(Date.now() + 60_000);
    await untilListening(page, "web://content");
    for (let i = 1; i <= 6; i++) await emit(page, "web://content", { kind: "download", state: "saved", origin: "https://x.test", name: `file-${i}.png`, host: "" });
    const cards = page.getByTestId("notice");
    await expect.poll(() => cards.evaluateAll((items) => items.map((item) => item.textContent)), LIMIT).toEqual(
      [3, 4, 5, 6].map((i) => `Saved to Downloadsfile-${i}.png`),
    );
    expect(await cards.first().getAttribute("data-tone")).toBe("success");
    expect(await cards.first().getAttribute("role")).toBe("status");

    await page.clock.runFor(4_999);
    expect(await cards.count()).toBe(4);
    await page.clock.runFor(1);
    await expect.poll(() => cards.count(), LIMIT).toBe(0);

    // An error notice is announced as an alert.
    await emit(page, "web://content", { kind: "link", state: "refused", origin: "", name: "", host: "evil.test" });
    await expect.poll(() => cards.first().getAttribute("role"), LIMIT).toBe("alert");
    expect(await cards.first().getAttribute("data-tone")).toBe("error");
    await context.close();
  });
});

describe("switches panel", () => {
  it("adds a tool's tab when its switch is turned on, and counts and clears the overrides", async () => {
    const { page, context } = await openShell(developerPage());
    expect(await tabOrder(page)).toEqual(["scenova", "lumetto", "glyphane", "library"]);
    await page.getByTestId("switches-toggle").click();
    const panel = page.getByTestId("switches-panel");
    await panel.waitFor();
    const resetAll = page.getByTestId("switches-reset-all");
    expect(await resetAll.textContent()).toBe("Reset all (0)");
    expect(await resetAll.isDisabled()).toBe(true);

    await page.getByTestId("switch-brennic.tool").click();
    await expect.poll(() => tabOrder(page), LIMIT).toEqual(ALL_TOOLS);
    expect(await resetAll.textContent()).toBe("Reset all (1)");
    const row = page.getByTestId("switch-row-brennic.tool");
    expect(await row.textContent()).toContain("Local override");
    await row.getByTestId("switch-reset-brennic.tool").waitFor();
    await page.getByTestId("switch-scenova.tool").click();
    expect(await resetAll.textContent()).toBe("Reset all (2)");
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("korvane.features.overrides")))!)).toEqual({
      "brennic.tool": true,
      "scenova.tool": false,
    });

    await resetAll.click();
    await expect.poll(() => tabOrder(page), LIMIT).toEqual(["scenova", "lumetto", "glyphane", "library"]);
    expect(await resetAll.textContent()).toBe("Reset all (0)");
    const groups = await panel.locator("section").evaluateAll((sections) => sections.map((section) => section.getAttribute("aria-label")));
    expect(groups).toEqual(["Tessary", "Brennic", "Scenova", "Lumetto", "Glyphane", "Library"]);

    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("switches-toggle");
    await context.close();
  });

  it("is not offered outside developer mode", async () => {
    const { page, context } = await openShell({ fake: defaultAnswers(), storage: { "tessary.welcome-seen": "1" } });
    expect(await page.getByTestId("switches-toggle").count()).toBe(0);
    await context.close();
  });
});

describe("chat panel", () => {
  it("lists the tools' commands and marks those that need input", async () => {
    const { page, context } = await openShell(developerPage());
    const panel = page.getByTestId("chat-panel");
    await panel.waitFor();
    expect(await panel.locator("[data-testid^=command-group-]").evaluateAll((groups) => groups.map((group) => group.getAttribute("data-testid")))).toEqual([
      "command-group-lumetto",
      "command-group-library",
    ]);
    for (const id of ["library.search", "library.open-item", "lumetto.send-image"]) {
      const row = page.getByTestId(`command-${id}`);
      expect(await row.textContent(), id).toContain("Needs input");
      expect(await row.getByRole("button").count(), id).toBe(0);
    }
    await page.getByTestId("chat-empty").waitFor();
    expect(await page.getByTestId("chat-composer").isDisabled()).toBe(true);

    // Closing the panel stores the preference; without the switch neither toggle nor panel.
    await page.getByTestId("chat-toggle").click();
    await panel.waitFor({ state: "detached" });
    expect(await page.evaluate(() => localStorage.getItem("tessary.chat-open"))).toBe("0");
    await page.getByTestId("chat-toggle").click();
    await panel.waitFor();
    expect(await page.evaluate(() => localStorage.getItem("tessary.chat-open"))).toBe("1");
    await page.getByTestId("switches-toggle").click();
    await page.getByTestId("switch-hub.ai-chat").click();
    await panel.waitFor({ state: "detached" });
    expect(await page.getByTestId("chat-toggle").count()).toBe(0);
    await context.close();
  });
});
