import { describe, expect, it } from "vitest";
import { createGroupedTimer } from "./grouped-timer";

/** A clock the test moves by hand, and the end of the current task. */
function environment() {
  const timers = new Map<number, { run: () => void; at: number }>();
  let next = 0;
  let now = 0;
  let taskEnds: Array<() => void> = [];
  return {
    timers,
    setTimer: (run: () => void, ms: number) => (timers.set(++next, { run, at: now + ms }), next),
    clearTimer: (timer: unknown) => void timers.delete(timer as number),
    atTaskEnd: (run: () => void) => void taskEnds.push(run),
    endTask() {
      const ending = taskEnds;
      taskEnds = [];
      for (const run of ending) run();
    },
    advance(ms: number) {
      now += ms;
      for (const [id, timer] of [...timers]) {
        if (timer.at > now) continue;
        timers.delete(id);
        timer.run();
      }
    },
  };
}

describe("grouped timer", () => {
  it("runs the waits asked for in one task together on one timer, and a later task's on its own", () => {
    const env = environment();
    const timer = createGroupedTimer(env);
    const ran: string[] = [];
    timer.after(150, () => ran.push("a"));
    timer.after(150, () => ran.push("b"));
    const cancelC = timer.after(150, () => ran.push("c"));
    timer.after(20, () => ran.push("short"));
    expect(env.timers.size).toBe(2);
    cancelC();
    env.endTask();
    env.advance(10);
    timer.after(150, () => ran.push("later"));
    expect(env.timers.size).toBe(3);
    env.advance(20);
    expect(ran).toEqual(["short"]);
    env.advance(120);
    expect(ran).toEqual(["short", "a", "b"]);
    env.advance(10);
    expect(ran).toEqual(["short", "a", "b", "later"]);
  });

  it("stops a group's timer once every wait of it is cancelled", () => {
    const env = environment();
    const timer = createGroupedTimer(env);
    const cancels = [timer.after(150, () => undefined), timer.after(150, () => undefined)];
    cancels[0]();
    expect(env.timers.size).toBe(1);
    cancels[1]();
    cancels[1]();
    expect(env.timers.size).toBe(0);
    // Asked again in the same task: a new group with a timer of its own.
    const ran: string[] = [];
    timer.after(150, () => ran.push("again"));
    env.endTask();
    env.advance(150);
    expect(ran).toEqual(["again"]);
  });
});
