// The shell's navigation: which tool is active and whether the welcome screen shows.
import { createListeners, type Remove } from "../lib/listeners";
import { reportListenerError } from "./notices";

export interface NavigationStore {
  active(): string | null;
  welcome(): boolean;
  open(toolId: string): void;
  setWelcome(flag: boolean): void;
  subscribe(listener: () => void): Remove;
}

export function createNavigationStore(welcome: boolean): NavigationStore {
  let active: string | null = null;
  let showWelcome = welcome;
  const listeners = createListeners<[]>(reportListenerError);
  return {
    active: () => active,
    welcome: () => showWelcome,
    open(toolId) {
      if (active === toolId && !showWelcome) return;
      active = toolId;
      showWelcome = false;
      listeners.emit();
    },
    setWelcome(flag) {
      if (flag === showWelcome) return;
      showWelcome = flag;
      listeners.emit();
    },
    subscribe: (listener) => listeners.add(listener),
  };
}
