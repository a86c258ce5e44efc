import { afterEach, describe, expect, it, vi } from "vitest";
import { boundedLog, createPageLog, type LogData } from "./log";

afterEach(() => vi.useRealTimers());

describe("a bounded log", () => {
  it("lets a window's first lines through and counts the rest in one warning when it closes", async () => {
    vi.useFakeTimers();
    const sent: Array<[string, LogData]> = [];
    const log = createPageLog(async (event, data) => void sent.push([event, data]));
    const bounded = boundedLog(log, { lines: 3, windowMs: 1000, extra: { toolId: "scenova" }, clock: () => Date.now() });
    const events = () => sent.map(([event, data]) => `${event} ${String(data.message ?? data.n ?? "")}`);

    for (let n = 1; n <= 5; n++) bounded.event("tool.notice", { n });
    bounded.warn("late", {});
    expect(events()).toEqual(["tool.notice 1", "tool.notice 2", "tool.notice 3"]);
    await vi.advanceTimersByTimeAsync(999);
    expect(sent).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.at(-1)).toEqual(["log.warn", { toolId: "scenova", dropped: 3, limit: 3, windowMs: 1000, message: "log lines dropped" }]);

    // A quiet second later the next window opens with the next line; a window that drops
    // nothing writes no warning.
    await vi.advanceTimersByTimeAsync(5000);
    bounded.info("again", { n: 6 });
    bounded.error("and again", { n: 7 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(events().slice(4)).toEqual(["log.info again", "log.error and again"]);

    // A line that opens a window while the last one's warning is still due writes it first.
    for (let n = 8; n <= 12; n++) bounded.event("tool.notice", { n });
    vi.setSystemTime(Date.now() + 1000);
    bounded.event("tool.notice", { n: 13 });
    expect(events().slice(6)).toEqual(["tool.notice 8", "tool.notice 9", "tool.notice 10", "log.warn log lines dropped", "tool.notice 13"]);
    expect(sent[9]![1]).toMatchObject({ dropped: 2 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent).toHaveLength(11);
  });
});
