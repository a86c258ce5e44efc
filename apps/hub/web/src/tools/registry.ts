// The tool registry: the valid modules in display order, and at any moment which of them are
// switched on.
import type { FeatureStore } from "../features/store";
import { createListeners, errorText, type Remove } from "../lib/listeners";
import type { PageLog } from "../lib/log";
import { splitToolModules, type InvalidModule, type ToolModule } from "./contract";

export interface ToolRegistry {
  all(): ToolModule[];
  enabled(): ToolModule[];
  get(id: string): ToolModule | undefined;
  isEnabled(id: string): boolean;
  invalid(): InvalidModule[];
  subscribe(listener: () => void): Remove;
  dispose(): void;
}

export function createToolRegistry(table: readonly unknown[], features: FeatureStore, log: PageLog): ToolRegistry {
  const { valid, invalid } = splitToolModules(table);
  for (const entry of invalid) {
    log.error("tool module refused", {
      toolId: entry.id,
      issues: entry.issues.map((issue) => `${issue.path}: ${issue.message}`),
    });
  }
  const byId = new Map(valid.map((module) => [module.id, module]));
  const compute = () => valid.filter((module) => features.isOn(module.toolFeature));
  let enabled = compute();
  const listeners = createListeners<[]>((error) => log.error("tool registry listener failed", { error: errorText(error) }));

  const stop = features.subscribe(() => {
    const next = compute();
    const same = next.length === enabled.length && next.every((module, index) => module === enabled[index]);
    if (same) return;
    enabled = next;
    log.event("tools.enabled", { tools: next.map((module) => module.id) });
    listeners.emit();
  });

  return {
    all: () => [...valid],
    enabled: () => enabled,
    get: (id) => byId.get(id),
    isEnabled: (id) => enabled.some((module) => module.id === id),
    invalid: () => invalid.map((entry) => ({ id: entry.id, issues: [...entry.issues] })),
    subscribe: (listener) => listeners.add(listener),
    dispose: stop,
  };
}
