// Waits that start together end together: the waits asked for in one task (the cards of a grid
// drawn in one go) share one timer and run in one task when it fires, so that what they show then
// is drawn in one go too, not card by card over as many tasks.

export interface GroupedTimer {
  /** Runs `run` once `ms` have passed; answers the cancel. */
  after(ms: number, run: () => void): () => void;
}

export interface TimerEnvironment {
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
  /** Runs at the end of the current task (default: a microtask). */
  atTaskEnd?: (run: () => void) => void;
}

export function createGroupedTimer(environment: TimerEnvironment = {}): GroupedTimer {
  const setTimer = environment.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = environment.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
  const atTaskEnd = environment.atTaskEnd ?? queueMicrotask;
  // The group still open to waits of the same length, by length.
  const open = new Map<number, { runs: Set<() => void>; timer: unknown }>();

  return {
    after(ms, run) {
      let group = open.get(ms);
      if (!group) {
        const made = { runs: new Set<() => void>(), timer: undefined as unknown };
        made.timer = setTimer(() => {
          const runs = [...made.runs];
          made.runs.clear();
          for (const each of runs) each();
        }, ms);
        open.set(ms, made);
        atTaskEnd(() => {
          if (open.get(ms) === made) open.delete(ms);
        });
        group = made;
      }
      const joined = group;
      joined.runs.add(run);
      return () => {
        if (!joined.runs.delete(run) || joined.runs.size > 0) return;
        clearTimer(joined.timer);
        if (open.get(ms) === joined) open.delete(ms);
      };
    },
  };
}

let pageTimer: GroupedTimer | null = null;

/** The one grouped timer of the page, made on first use. */
export function pageGroupedTimer(): GroupedTimer {
  pageTimer ??= createGroupedTimer();
  return pageTimer;
}
