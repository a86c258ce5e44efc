// A web tool's flood of link messages: 12,000 messages (5,000 "notify", 5,000 "title", 2,000
// requests of an unknown type) posted at once by a tool in its frame, beside 12,000 messages the
// link ignores (no link envelope) from the same frame. Each flood ends with one more unknown
// request; the time counted runs from the first message until the page has handled that last
// one (and so every message before it) and then drawn a frame and run a task. Run by
// scripts/bench-flood, which prints the report this writes to TESSARY_BENCH_REPORT.
import { writeFileSync } from "node:fs";
import type { Frame, Page } from "playwright-core";
import { expect, it } from "vitest";
import { defaultAnswers, frameHosts, logsOf, openPage, usePageSuite } from "../page/harness";

const suite = usePageSuite();
const HOST = frameHosts()[0]!;
const ROUNDS = Number(process.env.TESSARY_BENCH_ROUNDS ?? 3);
const COUNTS = { notify: 5000, title: 5000, unknown: 2000 };
const TOTAL = COUNTS.notify + COUNTS.title + COUNTS.unknown;

const TOOL_PAGE = `<!doctype html><title>flood</title><body>a tool<script>
window.flood = (kind, counts) => {
  const messages = [];
  if (kind === "noop") {
    for (let i = 0; i < counts.total; i++) messages.push({ tessary: 0, type: "noop", n: i });
  } else {
    // Interleaved as a busy tool would send them.
    const kinds = [];
    for (const [name, count] of Object.entries(counts.mix)) for (let i = 0; i < count; i++) kinds.push(name);
    let id = 1;
    for (let i = 0; i < kinds.length; i++) {
      const pick = kinds[(i * 7919) % kinds.length];
      if (pick === "notify") messages.push({ tessary: 1, type: "notify", title: "Saved " + i, tone: "info" });
      else if (pick === "title") messages.push({ tessary: 1, type: "title", title: "Poster " + i, dirty: i % 2 === 0 });
      else messages.push({ tessary: 1, type: "flood_request", id: id++ });
    }
  }
  const last = 1e9;
  let answered = 0;
  const done = new Promise((resolve) => {
    addEventListener("message", (event) => {
      const data = event.data || {};
      if (data.id === last) resolve();
      else if (data.type === "reply" && data.error && data.error.code === "unknown_type") answered++;
    });
  });
  const start = performance.timeOrigin + performance.now();
  for (const message of messages) parent.postMessage(message, "*");
  parent.postMessage({ tessary: 1, type: "flood_end", id: last }, "*");
  return done.then(() => ({ start, answered }));
};
parent.postMessage({ tessary: 1, type: "hello", tool: "scenova", version: "1.0.0", link_min: 1, link_max: 1 }, "*");
</script></body>`;

interface Run {
  start: number;
  /** Requests answered "unknown_type", the last one not counted. */
  answered: number;
}

/**
 * Arms the page: once it has handled the flood's last message (its listener runs after the
 * link's), the time of its next frame and task after that, comparable with the tool's times.
 */
const armSettled = (page: Page) =>
  page.evaluate(() => {
    (window as unknown as { __settled: Promise<number> }).__settled = new Promise<number>((resolve) => {
      const onMessage = (event: MessageEvent) => {
        if ((event.data as { type?: unknown } | null)?.type !== "flood_end") return;
        removeEventListener("message", onMessage);
        requestAnimationFrame(() => setTimeout(() => resolve(performance.timeOrigin + performance.now()), 0));
      };
      addEventListener("message", onMessage);
    });
  });

async function flood(page: Page, frame: Frame, kind: "noop" | "link"): Promise<{ heldMs: number; answered: number }> {
  await armSettled(page);
  const run = (await frame.evaluate(([k, counts]) => (window as unknown as { flood(k: string, c: unknown): Promise<Run> }).flood(k, counts), [
    kind,
    { total: TOTAL, mix: COUNTS },
  ] as const)) as Run;
  const idle = await page.evaluate(() => (window as unknown as { __settled: Promise<number> }).__settled);
  return { heldMs: idle - run.start, answered: run.answered };
}

async function openTool(): Promise<{ page: Page; frame: Frame; close(): Promise<void> }> {
  const row = { toolId: "scenova", kind: "web", state: "available", url: `https://${HOST}/`, origin: `https://${HOST}` };
  const { page, context } = await openPage(suite.browser(), suite.server(), {
    fake: { ...defaultAnswers(), tools_state: { value: { tools: [row] } } },
    storage: { "tessary.welcome-seen": "1" },
    // Nothing leaves the machine: the tool's page is served here, every other https request fails.
    before: (p) =>
      p.route(
        (url) => url.protocol === "https:",
        (route) =>
          new URL(route.request().url()).host === HOST
            ? route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: TOOL_PAGE })
            : route.abort(),
      ),
  });
  await page.getByTestId("hub-shell").waitFor();
  await expect.poll(() => page.getByTestId("web-frame-scenova").getAttribute("data-phase"), { timeout: 30_000 }).toBe("ready");
  const frame = page.frames().find((f) => f.url().startsWith(`https://${HOST}/`))!;
  await frame.waitForFunction(() => "flood" in window);
  return { page, frame, close: () => context.close() };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

it("a web tool's flood of link messages beside as many ignored messages", async () => {
  const lines: string[] = [];
  const noop: number[] = [];
  const link: number[] = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const tool = await openTool();
    const before = (await logsOf(tool.page)).length;
    const ignored = await flood(tool.page, tool.frame, "noop");
    const handled = await flood(tool.page, tool.frame, "link");
    const logs = (await logsOf(tool.page)).slice(before);
    const title = await tool.page.getByTestId("tab-title-scenova").textContent();
    noop.push(ignored.heldMs);
    link.push(handled.heldMs);
    lines.push(
      `round ${round}: ${TOTAL} ignored ${ignored.heldMs.toFixed(0)} ms; ${TOTAL} link messages ${handled.heldMs.toFixed(0)} ms ` +
        `(${handled.answered} of ${COUNTS.unknown} requests answered, ${logs.length} log lines, tab title "${title}")`,
    );
    await tool.close();
  }
  const held = median(link);
  lines.push(
    `medians of ${ROUNDS} rounds: ${TOTAL} link messages hold the page ${held.toFixed(0)} ms (goal <= 1000); ` +
      `${TOTAL} ignored messages ${median(noop).toFixed(0)} ms; ratio ${(held / median(noop)).toFixed(2)}`,
  );
  writeFileSync(process.env.TESSARY_BENCH_REPORT ?? "/dev/stdout", `${lines.join("\n")}\n`);
});
