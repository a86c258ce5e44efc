// The backend's switch values: the query, the per-account cache of its last answer, and the
// storage of the developer's local overrides.
import { errorText } from "../lib/listeners";
import { pageStorage, type KeyValueStorage } from "../lib/storage";
import { booleansOf, type FeatureSource, type OverrideStorage } from "./store";

export const REMOTE_CACHE_KEY = "korvane.features.remote";
export const OVERRIDES_KEY = "korvane.features.overrides";
export const SWITCH_QUERY = "featureSwitches:forPrefixes";

export class BackendSwitchError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BackendSwitchError";
  }
}

export interface SwitchCache {
  read(scope: string): Record<string, boolean> | null;
  write(scope: string, values: Record<string, boolean>): void;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function createSwitchCache(storage: () => KeyValueStorage = pageStorage, now: () => number = Date.now): SwitchCache {
  const readAll = (): Record<string, unknown> => {
    const text = storage().getItem(REMOTE_CACHE_KEY);
    if (!text) return {};
    const parsed: unknown = JSON.parse(text);
    return isObject(parsed) ? parsed : {};
  };
  return {
    read(scope) {
      const entry = readAll()[scope];
      if (!isObject(entry) || !isObject(entry.values)) return null;
      return booleansOf(entry.values);
    },
    write(scope, values) {
      let all: Record<string, unknown>;
      try {
        all = readAll();
      } catch {
        all = {};
      }
      all[scope] = { values: { ...values }, savedAt: now() };
      storage().setItem(REMOTE_CACHE_KEY, JSON.stringify(all));
    },
  };
}

export function createOverrideStorage(storage: () => KeyValueStorage = pageStorage): OverrideStorage {
  return {
    read() {
      const text = storage().getItem(OVERRIDES_KEY);
      if (text === null || text === "") return {};
      const parsed: unknown = JSON.parse(text);
      if (!isObject(parsed)) throw new Error("saved feature overrides are not a JSON object");
      return booleansOf(parsed);
    },
    write(overrides) {
      if (Object.keys(overrides).length === 0) storage().removeItem(OVERRIDES_KEY);
      else storage().setItem(OVERRIDES_KEY, JSON.stringify(overrides));
    },
  };
}

export interface BackendQuerySettings {
  convexUrl: string;
  prefixes: readonly string[];
  getToken: () => Promise<string | null | undefined>;
  timeoutMs: number;
  fetch?: typeof fetch;
}

/** Checks and de-duplicates the prefixes of a switch query. */
export function switchPrefixes(prefixes: readonly string[]): string[] {
  const unique = [...new Set(prefixes)];
  if (unique.length < 1 || unique.length > 20) throw new BackendSwitchError("between 1 and 20 prefixes are allowed");
  return unique;
}

/** One run of the backend's switch query: an object of switch id to value. */
export async function queryBackendSwitches(settings: BackendQuerySettings): Promise<Record<string, unknown>> {
  const prefixes = switchPrefixes(settings.prefixes);
  const address = `${settings.convexUrl.replace(/\/+$/, "")}/api/query`;
  let token: string | null | undefined = null;
  try {
    token = await settings.getToken();
  } catch {
    token = null;
  }
  const headers: Record<string, string> = { "content-type": "application/json" };
  if (token) headers.authorization = `Bearer ${token}`;
  const body = JSON.stringify({ path: SWITCH_QUERY, args: { prefixes }, format: "json" });

  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), settings.timeoutMs);
  let response: Response;
  try {
    response = await (settings.fetch ?? fetch)(address, { method: "POST", headers, body, signal: controller.signal });
  } catch (error) {
    if (controller.signal.aborted) throw new BackendSwitchError(`no answer in ${settings.timeoutMs} ms`);
    throw new BackendSwitchError(errorText(error));
  } finally {
    // Only the start of the answer is timed; reading the body is not.
    clearTimeout(timer);
  }

  let answer: unknown;
  try {
    answer = await response.json();
  } catch {
    throw new BackendSwitchError(`HTTP ${response.status} without a JSON body`);
  }
  const record = isObject(answer) ? answer : {};
  if (record.status === "success") {
    if (!isObject(record.value)) throw new BackendSwitchError("the backend's switches are not an object");
    return { ...record.value };
  }
  const detail = typeof record.errorMessage === "string" ? record.errorMessage : "no detail";
  throw new BackendSwitchError(`HTTP ${response.status}: ${detail}`);
}

export interface RemoteSourceSettings {
  id?: string;
  convexUrl: string;
  prefixes: readonly string[];
  getToken: () => Promise<string | null | undefined>;
  getScope: () => string;
  cache?: SwitchCache;
  timeoutMs?: number;
  onCacheUsed?: (use: { scope: string; error: string }) => void;
  fetch?: typeof fetch;
}

/** The backend as a switch source, standing in with the cache until it has answered once. */
export function createRemoteSource(settings: RemoteSourceSettings): FeatureSource {
  const prefixes = switchPrefixes(settings.prefixes);
  let hadValues = false;
  return {
    id: settings.id ?? "backend",
    async load() {
      const scope = settings.getScope();
      try {
        const values = await queryBackendSwitches({
          convexUrl: settings.convexUrl,
          prefixes,
          getToken: settings.getToken,
          timeoutMs: settings.timeoutMs ?? 10_000,
          fetch: settings.fetch,
        });
        hadValues = true;
        try {
          settings.cache?.write(scope, booleansOf(values));
        } catch {
          // A cache that cannot be written only costs the fallback of a later start.
        }
        return values;
      } catch (error) {
        if (!hadValues && settings.cache) {
          let cached: Record<string, boolean> | null = null;
          try {
            cached = settings.cache.read(scope);
          } catch {
            cached = null;
          }
          if (cached) {
            hadValues = true;
            settings.onCacheUsed?.({ scope, error: errorText(error) });
            return cached;
          }
        }
        throw error;
      }
    },
  };
}
