import { describe, expect, it } from "vitest";
import { callsOf, defaultAnswers, openPage, usePageSuite, violationsOf } from "./harness";

const suite = usePageSuite();

describe("first screens", () => {
  it("shows the not-in-desktop page when the native object is missing", async () => {
    const { page, context, console } = await openPage(suite.browser(), suite.server());
    const screen = page.getByTestId("not-in-desktop");
    await screen.waitFor();
    await expect(screen.getByRole("heading").textContent()).resolves.toBe("Tessary must run inside the desktop app");
    await expect(screen.textContent()).resolves.toContain(
      "This page is the interface of the Tessary desktop app. It needs the app's native side for sign-in, files and moving work between tools, so it does not run in a web browser.",
    );
    await expect(screen.textContent()).resolves.toContain("Developers: start it with ");
    expect(await page.getByTestId("boot-screen").count()).toBe(0);
    expect(await violationsOf(page)).toEqual([]);
    expect(console.filter((line) => line.startsWith("error") || line.startsWith("pageerror"))).toEqual([]);
    await context.close();
  });

  it("shows the boot screen while hub_info is held, then leaves it", async () => {
    const { page, context } = await openPage(suite.browser(), suite.server(), { fake: { ...defaultAnswers(), hub_info: { hold: true } } });
    const boot = page.getByTestId("boot-screen");
    await boot.waitFor();
    await expect(boot.textContent()).resolves.toContain("Starting Tessary");
    await page.waitForFunction(() => (window as unknown as { __tessaryFake: { held(c: string): number } }).__tessaryFake.held("hub_info") >= 1);
    const calls = await callsOf(page);
    expect(calls.map((call) => call.command)).toContain("hub_info");
    expect(await boot.isVisible()).toBe(true);

    await page.evaluate(() =>
      (window as unknown as { __tessaryFake: { release(c: string, a: unknown): number } }).__tessaryFake.release("hub_info", {
        value: { version: "0.1.7", channel: "stable", platform: "linux", authConfigured: true },
      }),
    );
    await boot.waitFor({ state: "detached" });
    expect(await violationsOf(page)).toEqual([]);
    await context.close();
  });
});
