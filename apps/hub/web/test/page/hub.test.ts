import type { Page, Request } from "playwright-core";
import { describe, expect, it, vi } from "vitest";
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

/** The first log record the page sent that passes `test`, waiting for it within a time limit. */
async function waitForLog(page: Page, test: (line: { event: string; data: Record<string, unknown> }) => boolean) {
  return vi.waitFor(
    async () => {
      const line = (await logsOf(page)).find(test);
      if (!line) throw new Error("no such log record yet");
      return line;
    },
    { timeout: 30_000, interval: 20 },
  );
}

describe("start-up", () => {
  it("logs hub.ready with the enabled tools in their order", async () => {
    const { page, context } = await openPage(suite.browser(), suite.server(), { fake: defaultAnswers() });
    await page.getByTestId("hub-shell").waitFor();
    const ready = await waitForLog(page, (line) => line.event === "hub.ready");
    expect(ready.data).toMatchObject({ tools: ["scenova", "lumetto", "glyphane", "library"], refused: [], version: "0.1.7" });
    const shown = await page.getByRole("tab").evaluateAll((items) => items.map((item) => item.getAttribute("data-testid")));
    expect(shown).toEqual(["tab-scenova", "tab-lumetto", "tab-glyphane", "tab-library"]);
    expect(await violationsOf(page)).toEqual([]);
    await context.close();
  });

  it("comes up when hub_info fails, logs the failure and asks once more", async () => {
    const { page, context } = await openPage(suite.browser(), suite.server(), { fake: { ...defaultAnswers(), hub_info: { error: "hub info unavailable" } } });
    await page.getByTestId("hub-shell").waitFor();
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
      fake.emit("tools://state", { tools: [{ toolId: "lumetto", kind: "native", state: "update_ready", staged: "2.0.0" }] });
      fake.release("tools_state", { value: { tools: [{ toolId: "lumetto", kind: "native", state: "available" }] } });
    });
    const pill = page.getByTestId("update-ready-lumetto");
    await pill.waitFor();
    expect(await pill.getAttribute("data-staged")).toBe("2.0.0");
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

// Every design token of the theme, as the custom property it must be, with its value (null:
// only present; the minifier rewrites the colours inside shadows).
const THEME_TOKENS: Record<string, string | null> = {
  "--color-ink": "#0f1115",
  "--color-surface": "#12151a",
  "--color-card": "#171a20",
  "--color-card-hover": "#1b1f27",
  "--color-elevated": "#1a1e25",
  "--color-well": "#0b0d10",
  "--color-fg": "#edeff2",
  "--color-fg-secondary": "#9198a3",
  "--color-fg-muted": "#7c838f",
  "--color-fg-dim": "#4a5158",
  "--color-line": "#ffffff17",
  "--color-line-hover": "#ffffff2e",
  "--color-line-strong": "#ffffff47",
  "--color-accent": "#2e6bf0",
  "--color-accent-text": "#4a80f5",
  "--color-accent-hover": "#4a7ff5",
  "--color-accent-active": "#2559cc",
  "--color-accent-soft": "#2e6bf01f",
  "--color-accent-border": "#2e6bf073",
  "--color-on-accent": "#fff",
  "--color-success": "#4ade80",
  "--color-success-soft": "#4ade801f",
  "--color-danger": "#f87171",
  "--color-danger-soft": "#f871711f",
  "--color-warning": "#fbbf24",
  "--color-warning-soft": "#fbbf241f",
  "--color-brand-1": "#1e3fae",
  "--color-brand-2": "#2e6bf0",
  "--color-brand-3": "#5ea0ff",
  "--color-black": "#000",
  "--color-white": "#fff",
  "--text-2xs": "0.6875rem",
  "--text-xs": "0.75rem",
  "--text-sm": "0.875rem",
  "--text-base": "1rem",
  "--text-lg": "1.125rem",
  "--text-xl": "1.25rem",
  "--text-2xl": "1.5rem",
  "--text-3xl": "1.875rem",
  "--text-4xl": "2.25rem",
  "--text-5xl": "3rem",
  "--text-3xl--line-height": "1.2",
  "--font-weight-extrabold": "800",
  "--tracking-tight": "-0.025em",
  "--leading-tight": "1.25",
  "--spacing": "0.25rem",
  "--radius-sm": "0.25rem",
  "--radius-md": "0.375rem",
  "--radius-lg": "0.5rem",
  "--radius-xl": "0.75rem",
  "--radius-2xl": "1rem",
  "--container-xs": "20rem",
  "--container-sm": "24rem",
  "--container-md": "28rem",
  "--container-xl": "36rem",
  "--container-2xl": "42rem",
  "--container-3xl": "48rem",
  "--container-4xl": "56rem",
  "--shadow-pop": null,
  "--shadow-panel": null,
  "--animate-spin": "spin 1s linear infinite",
  "--animate-pulse": "pulse 2s cubic-bezier(0.4, 0, 0.6, 1) infinite",
  "--animate-fade-in": "fade-in 0.16s ease-out",
  "--animate-toast-in": "toast-in 0.2s ease-out",
};

describe("theme", () => {
  it("writes every token into the built style sheet, used by a utility or not", async () => {
    const { page, context } = await openPage(suite.browser(), suite.server(), { fake: { ...defaultAnswers(), hub_info: { hold: true } } });
    await page.getByTestId("boot-screen").waitFor();
    const found = await page.evaluate((names) => {
      const root = getComputedStyle(document.documentElement);
      const values: Record<string, string> = {};
      for (const name of names) values[name] = root.getPropertyValue(name).trim();
      const keyframes: string[] = [];
      for (const sheet of Array.from(document.styleSheets)) {
        const walk = (rules: CSSRuleList) => {
          for (const rule of Array.from(rules)) {
            if (rule instanceof CSSKeyframesRule) keyframes.push(rule.name);
            else if ("cssRules" in rule) walk((rule as CSSGroupingRule).cssRules);
          }
        };
        walk(sheet.cssRules);
      }
      return { values, keyframes: [...new Set(keyframes)].sort() };
    }, Object.keys(THEME_TOKENS));
    // The minifier may drop a leading zero ("0.5rem" -> ".5rem") and space after commas.
    const normalise = (text: string) =>
      text.replace(/\s+/g, " ").replace(/(^|[^0-9.])0\./g, "$1.").replace(/,\s*/g, ",").toLowerCase();
    const wrong: Record<string, string> = {};
    for (const [name, value] of Object.entries(THEME_TOKENS)) {
      const seen = normalise(found.values[name] ?? "");
      if (value === null ? seen === "" : seen !== normalise(value)) wrong[name] = seen;
    }
    expect(wrong).toEqual({});
    expect(found.keyframes).toEqual(expect.arrayContaining(["fade-in", "pulse", "spin", "toast-in"]));
    await context.close();
  });

  it("has a face of the sans family for every weight the tokens name", async () => {
    // A weight without a face of its own would be drawn synthesised from a neighbour.
    const { page, context } = await openPage(suite.browser(), suite.server(), { fake: { ...defaultAnswers(), hub_info: { hold: true } } });
    await page.getByTestId("boot-screen").waitFor();
    const loaded = await page.evaluate(async () => {
      const root = getComputedStyle(document.documentElement);
      const weights = ["normal", "medium", "semibold", "bold", "extrabold"].map((name) => root.getPropertyValue(`--font-weight-${name}`).trim());
      const faces: Record<string, string[]> = {};
      for (const weight of weights) {
        const found = await document.fonts.load(`${weight} 16px "Plus Jakarta Sans"`, "Ag");
        faces[weight] = [...new Set(found.map((face) => `${face.family.replace(/"/g, "")} ${face.weight} ${face.status}`))];
      }
      return faces;
    });
    expect(loaded).toEqual(
      Object.fromEntries(["400", "500", "600", "700", "800"].map((weight) => [weight, [`Plus Jakarta Sans ${weight} loaded`]])),
    );
    await context.close();
  });

  it("styles the ::before and ::after of the elements that draw them, not of every element", async () => {
    // A rule for every element's pseudo-elements makes the engine work out both of them for each
    // element it styles; the reset and the reduced-motion rule reach those of the utilities alone.
    const { page, context } = await openPage(suite.browser(), suite.server(), { fake: { ...defaultAnswers(), hub_info: { hold: true } } });
    await page.getByTestId("boot-screen").waitFor();
    const found = await page.evaluate(() => {
      const universal: string[] = [];
      const walk = (rules: CSSRuleList) => {
        for (const rule of Array.from(rules)) {
          // The generator's fall-back for engines without registered properties stays as it is.
          if (rule instanceof CSSSupportsRule) continue;
          if (rule instanceof CSSStyleRule) {
            for (const selector of rule.selectorText.split(",").map((part) => part.trim())) {
              if (/^\*?::?(before|after)$/.test(selector)) universal.push(rule.selectorText);
            }
          }
          if ("cssRules" in rule) walk((rule as CSSGroupingRule).cssRules);
        }
      };
      for (const sheet of Array.from(document.styleSheets)) walk(sheet.cssRules);
      const knob = document.createElement("input");
      knob.type = "checkbox";
      knob.className = "relative h-5 w-9 appearance-none before:absolute before:h-3.5 before:w-3.5";
      document.body.append(knob);
      const style = getComputedStyle(knob, "::before");
      const reset = { boxSizing: style.boxSizing, margin: style.margin, padding: style.padding, border: style.borderTopWidth };
      knob.remove();
      return { universal, reset };
    });
    expect(found.universal).toEqual([]);
    expect(found.reset).toEqual({ boxSizing: "border-box", margin: "0px", padding: "0px", border: "0px" });
    await context.close();
  });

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
    await page.getByTestId("hub-shell").waitFor();
    const selectable = async (testId: string) => page.getByTestId(testId).evaluate((element) => getComputedStyle(element).userSelect);
    expect(await selectable("tab-lumetto")).toBe("none");
    expect(await selectable("status-version")).toBe("text");
    expect(await page.evaluate(() => getComputedStyle(document.body).fontFamily)).toContain("Plus Jakarta Sans");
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
    await page.getByTestId("tab-brennic").waitFor();
    expect(bodies[0]).toBe('{"path":"featureSwitches:forPrefixes","args":{"prefixes":["hub","brennic","scenova","lumetto","glyphane","library"]},"format":"json"}');
    expect(await page.getByTestId("tab-scenova").count()).toBe(0);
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
    await page.getByTestId("hub-shell").waitFor();
    const warning = await waitForLog(page, (line) => line.data.message === "remote switches unreachable; using the last saved values");
    expect(warning.event).toBe("log.warn");
    expect(warning.data.scope).toBe("signed-out");
    expect(typeof warning.data.error).toBe("string");
    await page.getByTestId("tab-brennic").waitFor();
    expect(await page.getByTestId("tab-glyphane").count()).toBe(1);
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

  /** The value `read` gives once it gives one, within a time limit. */
  async function waitFor<T>(read: () => T | undefined): Promise<T> {
    return vi.waitFor(
      () => {
        const value = read();
        if (value === undefined) throw new Error("nothing yet");
        return value;
      },
      { timeout: 30_000, interval: 20 },
    );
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
    const first = await waitFor(() => bodies.find((body) => body.includes("sentry test event m-42")));
    const event = JSON.parse(first.split("\n")[2]!);
    expect(event.release).toBe("tessary@0.1.7+stable");
    expect(event.environment).toBe("production");
    expect(event.tags).toMatchObject({ toolId: "sentry-test" });

    // Breadcrumbs of every kind, then an error the page did not catch.
    await page.getByTestId("hub-shell").waitFor();
    await page.evaluate(async () => {
      console.log("signed in as ann@example.com with Bearer abc.def.ghi");
      await fetch("tessary://localhost/ipc/file_read", { method: "POST", body: '{"path":"/home/ann/Private/photo.png"}' }).catch(() => undefined);
      await fetch("http://ipc.localhost/auth_access_token", { method: "POST" }).catch(() => undefined);
      setTimeout(() => {
        throw new Error("save failed for ann@example.com, token eyJhbGciOiJI.eyJzdWIiOiIx.c2lnbmF0dXJl");
      });
    });
    const second = await waitFor(() => bodies.find((body) => body.includes("save failed")));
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

  it("keeps the User-Agent and the address's harmless parameters, and scrubs the sensitive ones", async () => {
    let bodies: string[] = [];
    const { page, context } = await openPage(suite.browser(), suite.server(), {
      fake: { ...defaultAnswers(), hub_info: info({ sentryTestEvent: "m-7" }) },
      suffix: "?view=tabs&token=s3cr3t-value&lang=en#code=abc",
      before: async (target) => {
        bodies = envelopesOf(target);
      },
    });
    const body = await waitFor(() => bodies.find((text) => text.includes("sentry test event m-7")));
    const report = JSON.parse(body.split("\n")[2]!);
    const userAgent = await page.evaluate(() => navigator.userAgent);
    expect(report.request.headers).toEqual({ "User-Agent": userAgent });
    const address = new URL(report.request.url);
    expect(address.searchParams.get("view")).toBe("tabs");
    expect(address.searchParams.get("lang")).toBe("en");
    expect(address.searchParams.get("token")).toBe("[redacted]");
    expect(body).not.toContain("s3cr3t-value");
    expect(body).not.toContain("code=abc");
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
    await page.getByTestId("hub-shell").waitFor();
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
