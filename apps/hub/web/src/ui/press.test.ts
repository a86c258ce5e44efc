import { describe, expect, it } from "vitest";
import { createPressGuard, pressKey } from "./press";

/** A promise and the hands that settle it. */
function pending() {
  let resolve!: () => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<void>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe("press guard", () => {
  it("runs a key's work once until it settles, either way, and keeps other keys apart", async () => {
    for (const outcome of ["resolve", "reject"] as const) {
      const guard = createPressGuard();
      const changes: boolean[] = [];
      guard.subscribe(() => changes.push(guard.busy("a")));
      const work = pending();
      let runs = 0;
      const press = () =>
        guard.run("a", () => {
          runs += 1;
          return work.promise;
        });
      expect(press(), outcome).toBe(true);
      expect(press(), outcome).toBe(false);
      expect(guard.busy("a"), outcome).toBe(true);
      // Another key runs at once.
      expect(guard.run("b", () => pending().promise), outcome).toBe(true);
      expect(runs, outcome).toBe(1);

      if (outcome === "resolve") work.resolve();
      else work.reject(new Error("refused"));
      await flush();
      expect(guard.busy("a"), outcome).toBe(false);
      expect(guard.busy("b"), outcome).toBe(true);
      expect(press(), outcome).toBe(true);
      expect(runs, outcome).toBe(2);
      expect(changes.slice(0, 2), outcome).toEqual([true, true]);
      expect(changes, outcome).toContain(false);
    }
  });

  it("lets go of a key whose work gave no promise or threw", async () => {
    const guard = createPressGuard();
    expect(guard.run("a", () => undefined)).toBe(true);
    await flush();
    expect(guard.busy("a")).toBe(false);
    expect(() =>
      guard.run("a", () => {
        throw new Error("broken");
      }),
    ).toThrow("broken");
    expect(guard.busy("a")).toBe(false);
    expect(guard.run("a", () => undefined)).toBe(true);
  });

  it("makes keys that tell actions and items apart", () => {
    const keys = [pressKey("download", "a"), pressKey("download", "b"), pressKey("like", "a"), pressKey("bridge", "a", "x,y"), pressKey("bridge", "a,x", "y")];
    expect(new Set(keys).size).toBe(keys.length);
  });
});
