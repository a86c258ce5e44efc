// Feature switches: every optional piece of the page is a named on/off switch whose value comes
// from three layers: the build default, the remote sources' last answers, and (in developer
// builds only) the developer's local overrides.
import type { FeatureDefinition } from "../contract";
import { createListeners, errorText, type Remove } from "../lib/listeners";

export type { FeatureDefinition, FeatureStage } from "../contract";

export type FeatureOrigin = "default" | "remote" | "override";

export interface FeatureEntry extends FeatureDefinition {
  value: boolean;
  origin: FeatureOrigin;
  override: boolean | null;
  sourceId?: string;
}

export interface FeatureSource {
  id: string;
  load(): Promise<Record<string, unknown>>;
}

export interface OverrideStorage {
  read(): Record<string, boolean>;
  write(overrides: Record<string, boolean>): void;
}

export interface FeatureLogger {
  warn(message: string, data?: Record<string, unknown>): void;
  error(message: string, data?: Record<string, unknown>): void;
}

export interface FeatureStoreSettings {
  definitions: readonly unknown[];
  sources?: readonly FeatureSource[];
  allowLocalOverrides: boolean;
  overrideStorage?: OverrideStorage;
  initialValues?: Record<string, boolean>;
  logger?: FeatureLogger;
}

export interface LoadResult {
  loaded: string[];
  failed: Array<{ id: string; error: string }>;
}

export interface FeatureStore {
  readonly allowLocalOverrides: boolean;
  isOn(id: string): boolean;
  has(id: string): boolean;
  all(): FeatureEntry[];
  definitions(): FeatureDefinition[];
  setOverride(id: string, value: boolean | null): boolean;
  clearOverrides(): void;
  subscribe(listener: () => void): Remove;
  load(): Promise<LoadResult>;
  version(): number;
}

export const FEATURE_ID = /^[a-z0-9-]+\.[a-z0-9-]+(\.[a-z0-9-]+)*$/;
const STAGES: readonly string[] = ["v1", "hidden", "internal"];

interface Refusal {
  code: string;
  message: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function checkDefinition(value: unknown, seen: Set<string>): Refusal[] {
  const definition = isObject(value) ? value : {};
  const id = definition.id;
  const shown = String(id);
  const problems: Refusal[] = [];
  if (typeof id !== "string" || !FEATURE_ID.test(id)) {
    problems.push({
      code: "bad_id",
      message: `"${shown}" is not a feature id (<app>.<feature>, lowercase letters, digits, dashes)`,
    });
  }
  if (seen.has(shown)) problems.push({ code: "duplicate", message: `"${shown}" is defined more than once` });
  seen.add(shown);
  if (typeof definition.default !== "boolean") problems.push({ code: "bad_default", message: `"${shown}" default must be a boolean` });
  if (typeof definition.stage !== "string" || !STAGES.includes(definition.stage)) {
    problems.push({ code: "bad_stage", message: `"${shown}" stage must be one of v1, hidden, internal` });
  }
  if (typeof definition.title !== "string" || definition.title.trim() === "") {
    problems.push({ code: "missing_title", message: `"${shown}" needs a title` });
  }
  return problems;
}

/** Only the boolean values of an object. */
export function booleansOf(value: Record<string, unknown>): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  for (const [key, entry] of Object.entries(value)) if (typeof entry === "boolean") out[key] = entry;
  return out;
}

const consoleLogger: FeatureLogger = {
  warn: (message, data) => console.warn(`[features] ${message}`, data ?? {}),
  error: (message, data) => console.error(`[features] ${message}`, data ?? {}),
};

export function createFeatureStore(settings: FeatureStoreSettings): FeatureStore {
  const logger = settings.logger ?? consoleLogger;
  const allowLocalOverrides = settings.allowLocalOverrides;
  const sources = [...(settings.sources ?? [])];

  const accepted: FeatureDefinition[] = [];
  const seen = new Set<string>();
  for (const value of settings.definitions) {
    const problems = checkDefinition(value, seen);
    const id = isObject(value) ? value.id : undefined;
    for (const problem of problems) logger.warn(`feature definition refused: ${problem.message}`, { id, code: problem.code });
    if (problems.length === 0) {
      const definition = value as FeatureDefinition;
      accepted.push({
        id: definition.id,
        title: definition.title,
        description: typeof definition.description === "string" ? definition.description : "",
        default: definition.default,
        stage: definition.stage,
      });
    }
  }
  const byId = new Map(accepted.map((definition) => [definition.id, definition]));

  const layers = new Map<string, Record<string, boolean>>();
  if (settings.initialValues) layers.set("initial", booleansOf(settings.initialValues));
  for (const source of sources) layers.set(source.id, {});
  const layerOrder = [...(settings.initialValues ? ["initial"] : []), ...sources.map((source) => source.id)];

  let overrides: Record<string, boolean> = {};
  if (allowLocalOverrides && settings.overrideStorage) {
    try {
      for (const [id, value] of Object.entries(settings.overrideStorage.read())) {
        if (byId.has(id) && typeof value === "boolean") overrides[id] = value;
      }
    } catch (error) {
      logger.warn("saved feature overrides could not be read; starting without overrides", { error: errorText(error) });
      overrides = {};
    }
  }

  const listeners = createListeners<[]>((error) => logger.error("feature listener failed", { error: errorText(error) }));
  let entries: FeatureEntry[] = [];
  let values = new Map<string, boolean>();
  let version = 0;
  const unknownAsked = new Set<string>();

  const recompute = () => {
    entries = accepted.map((definition) => {
      let value = definition.default;
      let origin: FeatureOrigin = "default";
      let sourceId: string | undefined;
      for (const layerId of layerOrder) {
        const layer = layers.get(layerId)!;
        if (Object.prototype.hasOwnProperty.call(layer, definition.id)) {
          value = layer[definition.id]!;
          origin = "remote";
          sourceId = layerId;
        }
      }
      const override = Object.prototype.hasOwnProperty.call(overrides, definition.id) ? overrides[definition.id]! : null;
      if (allowLocalOverrides && override !== null) {
        value = override;
        origin = "override";
        sourceId = undefined;
      }
      const entry: FeatureEntry = { ...definition, value, origin, override: allowLocalOverrides ? override : null };
      if (sourceId !== undefined) entry.sourceId = sourceId;
      return entry;
    });
    values = new Map(entries.map((entry) => [entry.id, entry.value]));
    version += 1;
  };
  recompute();

  const changed = () => {
    recompute();
    listeners.emit();
  };

  const save = () => {
    if (!settings.overrideStorage) return;
    try {
      settings.overrideStorage.write({ ...overrides });
    } catch (error) {
      logger.error("feature overrides could not be saved", { error: errorText(error) });
    }
  };

  return {
    allowLocalOverrides,
    isOn(id) {
      const value = values.get(id);
      if (value !== undefined) return value;
      if (!unknownAsked.has(id)) {
        unknownAsked.add(id);
        logger.warn(`unknown feature "${id}" read as off`, { id });
      }
      return false;
    },
    has: (id) => byId.has(id),
    all: () => entries,
    definitions: () => [...accepted],
    setOverride(id, value) {
      if (!allowLocalOverrides) {
        logger.warn("local feature overrides are not allowed in this build", { id });
        return false;
      }
      if (!byId.has(id)) {
        logger.warn(`cannot override unknown feature "${id}"`, { id });
        return false;
      }
      const next = { ...overrides };
      delete next[id];
      if (typeof value === "boolean") next[id] = value;
      overrides = next;
      save();
      changed();
      return true;
    },
    clearOverrides() {
      if (Object.keys(overrides).length === 0) return;
      overrides = {};
      save();
      changed();
    },
    subscribe: (listener) => listeners.add(listener),
    async load() {
      // A source that throws instead of rejecting counts as failed like any other.
      const settled = await Promise.allSettled(sources.map(async (source) => source.load()));
      const result: LoadResult = { loaded: [], failed: [] };
      settled.forEach((outcome, index) => {
        const source = sources[index]!;
        if (outcome.status === "rejected") {
          const error = errorText(outcome.reason);
          result.failed.push({ id: source.id, error });
          logger.error(`feature source "${source.id}" failed; keeping its previous values`, { source: source.id, error });
          return;
        }
        const layer: Record<string, boolean> = {};
        const answer = isObject(outcome.value) ? outcome.value : {};
        for (const [id, value] of Object.entries(answer)) {
          if (typeof value === "boolean") layer[id] = value;
          else if (byId.has(id)) {
            logger.warn(`feature source "${source.id}" sent a non-boolean value for "${id}"`, { source: source.id, id });
          }
        }
        layers.set(source.id, layer);
        result.loaded.push(source.id);
      });
      changed();
      return result;
    },
    version: () => version,
  };
}
