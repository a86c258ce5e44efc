import type { Page, Request } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  TEST_BACKEND,
  TEST_INGEST,
  callsOf,
  defaultAnswers,
  logsOf,
  openPage,
  violationsOf,
  usePageSuite,
} from "./harness";

const suite = usePageSuite();

type Controller = {
  release(command: string, answer: unknown): number;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
};

function info(extra: Record<string, unknown> = {}) {
  return { value: { version: "0.1.7", channel: "stable", platform: "linux", convexUrl: null, authConfigured: true, ...extra } };
}

async function waitForLog(page: Page, test: (line: { event: string; data: Record<string, unknown> }) => boolean) {
  for (;;) {
    const line = (await logsOf(page)).find(test);
    if (line) return line;
    await page.waitForTimeout(20);
  }
}

describe("start-up", () => {
  it("logs hub.ready with the enabled tools in their order", async () => {
    const { page, context } = await openPage(suite.browser(), suite.server(), { fake: defaultAnswers() });
    await page.getByTestId("shell-placeholder").waitFor();
    const ready = await waitForLog(page, (line) => line.event === "hub.ready");
    expect(ready.data).toMatchObject({ tools: ["scenova", "lumetto", "glyphane", "library"], refused: [], version: "0.1.7" });
    const shown = await page.locator("[data-testid^='tool-']").evaluateAll((items) => items.map((item) => item.getAttribute("data-testid")));
    expect(shown).toEqual(["tool-scenova", "tool-lumetto", "tool-glyphane", "tool-library"]);
    expect(await violationsOf(page)).toEqual([]);
    await context.close();
  });

  it("comes up when hub_info fails, logs the failure and asks once more", async () => {
    const { page, context } = await openPage(suite.browser(), suite.server(), { fake: { ...defaultAnswers(), hub_info: { error: "hub info unavailable" } } });
    await page.getByTestId("shell-placeholder").waitFor();
    const failure = await waitForLog(page, (line) => line.data.message === "hub_info failed");
    expect(failure).toEqual({ event: "log.error", data: { error: "hub info unavailable", message: "hub_info failed" } });
    await waitForLog(page, (line) => line.data.message === "shell.hub-info-failed");
    expect((await callsOf(page)).filter((call) => call.command === "hub_info")).toHaveLength(3);
    await context.close();
  });

  it("keeps a tools-state event that arrives before the first tools_state answer", async () => {
    const { page, context } = await openPage(suite.browser(), suite.server(), { fake: { ...defaultAnswers(), tools_state: { hold: true } } });
    await page.waitForFunction(() => {
      const fake = (window as unknown as { __tessaryFake: Controller & { held(c: string): number } }).__tessaryFake;
      return fake.held("tools_state") === 1 && fake.listeners("tools://state") === 1;
    });
    await page.evaluate(() => {
      const fake = (window as unknown as { __tessaryFake: Controller }).__tessaryFake;
      fake.emit("tools://state", { tools: [{ toolId: "lumetto", kind: "native", state: "installing" }] });
      fake.release("tools_state", { value: { tools: [{ toolId: "lumetto", kind: "native", state: "available" }] } });
    });
    const lumetto = page.getByTestId("tool-lumetto");
    await lumetto.waitFor();
    expect(await lumetto.getAttribute("data-state")).toBe("installing");
    await context.close();
  });

  it("paints the theme's background before the style sheet arrives", async () => {
    const { page, context } = await openPage(suite.browser(), suite.server(), {
      fake: { ...defaultAnswers(), hub_info: { hold: true } },
      before: (target) => target.route("**/*.css", (route) => route.abort()),
    });
    await page.getByTestId("boot-screen").waitFor();
    const colours = await page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]);
    expect(colours).toEqual(["rgb(15, 17, 21)", "rgb(15, 17, 21)"]);
    // The style sheet really is missing: none of its rules applies.
    expect(await page.getByTestId("boot-screen").evaluate((element) => getComputedStyle(element).display)).toBe("block");
    expect(await violationsOf(page)).toEqual([]);
    await context.close();
  });
});

describe("theme", () => {
  it("stops the spinner when reduced motion is asked for", async () => {
    const durations: string[] = [];
    for (const reducedMotion of [false, true]) {
      const { page, context } = await openPage(suite.browser(), suite.server(), { fake: { ...defaultAnswers(), hub_info: { hold: true } }, reducedMotion });
      const spinner = page.getByTestId("boot-screen").locator("[data-icon='loader']");
      await spinner.waitFor();
      durations.push(await spinner.evaluate((element) => `${getComputedStyle(element).animationName} ${getComputedStyle(element).animationDuration}`));
      await context.close();
    }
    expect(durations[0]).toBe("spin 1s");
    expect(durations[1]).toBe("none 1e-05s");
  });

  it("lets only marked texts be selected", async () => {
    const { page, context } = await openPage(suite.browser(), suite.server(), { fake: defaultAnswers() });
    await page.getByTestId("shell-placeholder").waitFor();
    const selectable = async (testId: string) => page.getByTestId(testId).evaluate((element) => getComputedStyle(element).userSelect);
    expect(await selectable("tool-lumetto")).toBe("none");
    expect(await selectable("hub-version")).toBe("text");
    expect(await page.evaluate(() => getComputedStyle(document.body).fontFamily)).toContain("Plus Jakarta Sans Variable");
    await context.close();
  });
});

describe("feature switches from the backend", () => {
  const query = `${TEST_BACKEND}/api/query`;

  it("sends the exact switch query and caches the answer", async () => {
    const bodies: Array<string | null> = [];
    const { page, context } = await openPage(suite.browser(), suite.server(), {
      fake: { ...defaultAnswers(), hub_info: info({ convexUrl: `${TEST_BACKEND}/` }) },
      before: (target) =>
        target.route(query, (route) => {
          bodies.push(route.request().postData());
          return route.fulfill({ contentType: "application/json", body: '{"status":"success","value":{"brennic.tool":true,"scenova.tool":false}}' });
        }),
    });
    await page.getByTestId("tool-brennic").waitFor();
    expect(bodies[0]).toBe('{"path":"featureSwitches:forPrefixes","args":{"prefixes":["hub","brennic","scenova","lumetto","glyphane","library"]},"format":"json"}');
    expect(await page.getByTestId("tool-scenova").count()).toBe(0);
    const cache = JSON.parse((await page.evaluate(() => localStorage.getItem("korvane.features.remote")))!);
    expect(cache["signed-out"].values).toEqual({ "brennic.tool": true, "scenova.tool": false });
    expect(typeof cache["signed-out"].savedAt).toBe("number");
    await context.close();
  });

  it("uses the saved values with a warning while the backend is offline", async () => {
    const saved = { "signed-out": { values: { "brennic.tool": true }, savedAt: 1 }, u9: { values: { "glyphane.tool": false }, savedAt: 1 } };
    const { page, context } = await openPage(suite.browser(), suite.server(), {
      fake: { ...defaultAnswers(), hub_info: info({ convexUrl: TEST_BACKEND }) },
      storage: { "korvane.features.remote": JSON.stringify(saved) },
      before: (target) => target.route(query, (route) => route.abort("internetdisconnected")),
    });
    await page.getByTestId("shell-placeholder").waitFor();
    const warning = await waitForLog(page, (line) => line.data.message === "remote switches unreachable; using the last saved values");
    expect(warning.event).toBe("log.warn");
    expect(warning.data.scope).toBe("signed-out");
    expect(typeof warning.data.error).toBe("string");
    await page.getByTestId("tool-brennic").waitFor();
    expect(await page.getByTestId("tool-glyphane").count()).toBe(1);
    await context.close();
  });
});

describe("crash reports", () => {
  function envelopesOf(page: Page): string[] {
    const bodies: string[] = [];
    void page.route(`${TEST_INGEST}**`, (route) => {
      bodies.push(route.request().postData() ?? "");
      return route.fulfill({ status: 200, contentType: "application/json", body: "{}" });
    });
    return bodies;
  }

  async function waitFor<T>(page: Page, read: () => T | undefined): Promise<T> {
    for (;;) {
      const value = read();
      if (value !== undefined) return value;
      await page.waitForTimeout(20);
    }
  }

  it("sends the test event with release and environment, and no personal data or command call", async () => {
    let bodies: string[] = [];
    const { page, context } = await openPage(suite.browser(), suite.server(), {
      fake: {
        ...defaultAnswers(),
        hub_info: info({ sentryTestEvent: "m-42" }),
        auth_state: { value: { status: "signed_in", user: { id: "user-7", email: "ann@example.com", name: "Ann" } } },
      },
      before: async (target) => {
        bodies = envelopesOf(target);
      },
    });
    const first = await waitFor(page, () => bodies.find((body) => body.includes("sentry test event m-42")));
    const event = JSON.parse(first.split("\n")[2]!);
    expect(event.release).toBe("tessary@0.1.7+stable");
    expect(event.environment).toBe("production");
    expect(event.tags).toMatchObject({ toolId: "sentry-test" });

    // Breadcrumbs of every kind, then an error the page did not catch.
    await page.getByTestId("shell-placeholder").waitFor();
    await page.evaluate(async () => {
      console.log("signed in as ann@example.com with Bearer abc.def.ghi");
      await fetch("tessary://localhost/ipc/file_read", { method: "POST", body: '{"path":"/home/ann/Private/photo.png"}' }).catch(() => undefined);
      await fetch("http://ipc.localhost/auth_access_token", { method: "POST" }).catch(() => undefined);
      setTimeout(() => {
        throw new Error("save failed for ann@example.com, token eyJhbGciOiJI.eyJzdWIiOiIx.c2lnbmF0dXJl");
      });
    });
    const second = await waitFor(page, () => bodies.find((body) => body.includes("save failed")));
    const report = JSON.parse(second.split("\n")[2]!);
    expect(report.user).toEqual({ id: "user-7" });
    expect(report.exception.values[0].value).toBe("save failed for [email], token [jwt]");
    const crumbs = JSON.stringify(report.breadcrumbs);
    expect(crumbs).toContain("Bearer [redacted]");
    for (const text of [...bodies]) {
      for (const secret of ["ann@example.com", "abc.def.ghi", "eyJhbGciOiJI", "/home/ann", "file_read", "ipc.localhost", "tessary://localhost/ipc"]) {
        expect(text).not.toContain(secret);
      }
    }
    await context.close();
  });

  it("sends nothing and loads no client while the switch is off", async () => {
    let bodies: string[] = [];
    const requested: string[] = [];
    const { page, context } = await openPage(suite.browser(), suite.server(), {
      fake: { ...defaultAnswers(), hub_info: info({ channel: "dev", sentryTestEvent: "m-1" }) },
      before: async (target) => {
        bodies = envelopesOf(target);
        target.on("request", (request: Request) => requested.push(request.url()));
      },
    });
    await page.getByTestId("shell-placeholder").waitFor();
    await waitForLog(page, (line) => line.data.message === "crash reports off: the hub.telemetry switch is off");
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error("nobody hears this");
      });
    });
    await waitForLog(page, (line) => line.event === "hub.ready");
    const telemetry = (await callsOf(page)).filter((call) => call.command === "hub_telemetry_set");
    expect(telemetry.map((call) => call.args)).toEqual([{ enabled: false }]);
    expect(bodies).toEqual([]);
    expect(requested.filter((url) => url.includes("/assets/client-"))).toEqual([]);
    await context.close();
  });
});
