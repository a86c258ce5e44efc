// What every crash report and breadcrumb passes before it leaves the page.
import { scrubText, scrubValue } from "./scrub";

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The page's own command calls to the native side: their breadcrumbs never leave the page. */
export function isCommandCall(url: unknown): boolean {
  if (typeof url !== "string") return false;
  return url.startsWith("ipc:") || url.includes("ipc.localhost") || /^(tessary:\/\/localhost)?\/ipc\//i.test(url);
}

/** The breadcrumb rule: command calls are dropped, the rest is scrubbed. */
export function filterBreadcrumb<T extends Json>(breadcrumb: T): T | null {
  const data = breadcrumb.data;
  if (isObject(data) && isCommandCall(data.url)) return null;
  const copy: Json = { ...breadcrumb };
  if (typeof copy.message === "string") copy.message = scrubText(copy.message);
  if ("data" in copy) copy.data = scrubValue(copy.data);
  return copy as T;
}

/** The event rule: only the user id stays, texts are scrubbed and sensitive fields redacted. */
export function filterEvent<T extends Json>(event: T, enabled: boolean): T | null {
  if (!enabled) return null;
  const copy: Json = { ...event };

  const user = copy.user;
  const id = isObject(user) ? user.id : undefined;
  if (typeof id === "string" || typeof id === "number") copy.user = { id: String(id) };
  else delete copy.user;

  delete copy.server_name;
  if (typeof copy.message === "string") copy.message = scrubText(copy.message);

  if (isObject(copy.request)) {
    const request: Json = { ...copy.request };
    delete request.cookies;
    delete request.data;
    const headers = isObject(request.headers) ? request.headers : {};
    request.headers = typeof headers["User-Agent"] === "string" ? { "User-Agent": headers["User-Agent"] } : {};
    copy.request = scrubValue(request);
  }

  if (isObject(copy.exception) && Array.isArray(copy.exception.values)) {
    copy.exception = {
      ...copy.exception,
      values: copy.exception.values.map((entry: unknown) =>
        isObject(entry) && typeof entry.value === "string" ? { ...entry, value: scrubText(entry.value) } : entry,
      ),
    };
  }

  if (Array.isArray(copy.breadcrumbs)) {
    copy.breadcrumbs = copy.breadcrumbs
      .map((breadcrumb: unknown) => (isObject(breadcrumb) ? filterBreadcrumb(breadcrumb) : breadcrumb))
      .filter((breadcrumb: unknown) => breadcrumb !== null);
  }

  for (const key of ["extra", "contexts", "tags"]) {
    if (key in copy) copy[key] = scrubValue(copy[key]);
  }
  return copy as T;
}
