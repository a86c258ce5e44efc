// Presses of the controls that start work (a backend call, a file saved, a hand-off to another
// tool or to the browser): a press runs its work once, and further presses of the same action are
// ignored until that work has settled, either way. Each action has a key of its own (an action
// and the item it is done to), so that another item's action, or another action of the same item,
// still works at once. What counts as one press at all (a double-click, a held key) is the
// gesture rule's (`installGestureRule`).
import { createContext, useContext, useState, useSyncExternalStore } from "react";
import type { Remove } from "../lib/listeners";
import { pressOnce } from "./gesture";

export interface PressGuard {
  /** Runs `work` unless work of the same key is running; answers whether it ran. */
  run(key: string, work: () => unknown): boolean;
  /** Whether work of a key is running. */
  busy(key: string): boolean;
  subscribe(listener: () => void): Remove;
}

export function createPressGuard(): PressGuard {
  const running = new Set<string>();
  const listeners = new Set<() => void>();
  const changed = () => {
    for (const listener of [...listeners]) listener();
  };
  const settle = (key: string) => {
    running.delete(key);
    changed();
  };
  return {
    run(key, work) {
      if (running.has(key)) return false;
      running.add(key);
      changed();
      let outcome: unknown;
      try {
        outcome = work();
      } catch (error) {
        settle(key);
        throw error;
      }
      // Work that gives no promise has settled once it returned.
      Promise.resolve(outcome).then(
        () => settle(key),
        () => settle(key),
      );
      return true;
    },
    busy: (key) => running.has(key),
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/** The key of an action: its name and what it is done to. */
export function pressKey(action: string, ...of: string[]): string {
  return JSON.stringify([action, ...of]);
}

/** A guard that lives as long as the view that made it. */
export function usePressGuard(): PressGuard {
  const [guard] = useState(createPressGuard);
  return guard;
}

/** The guard that the views inside a screen share; none outside one. */
export const PressGuardContext = createContext<PressGuard | null>(null);

/** The guard of the screen around the view, else one of the view's own. */
export function useSharedPressGuard(): PressGuard {
  const around = useContext(PressGuardContext);
  const own = usePressGuard();
  return around ?? own;
}

/** Whether work of a key is running under a guard (that of the screen when none is given). */
export function useBusy(key: string, given?: PressGuard): boolean {
  const screen = useContext(PressGuardContext);
  const guard = given ?? screen;
  return useSyncExternalStore(guard ? guard.subscribe : noSubscription, () => guard?.busy(key) ?? false);
}

const noSubscription = () => () => undefined;

/**
 * What a button that starts work, or opens what it controls, carries: `press` runs on its press,
 * once a gesture (`pressOnce`); while `busy` the button shows the busy look and is told as
 * unavailable. A submit button has no `press`: its press is its form's submission.
 */
export function pressProps(busy: boolean, press?: () => void) {
  return {
    ...pressOnce,
    "aria-busy": busy || undefined,
    "aria-disabled": busy || undefined,
    onClick() {
      press?.();
    },
  };
}
