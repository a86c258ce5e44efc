// Scrubbing of crash reports: nothing that identifies a person or grants access leaves the page.

const CREDENTIAL = /\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+/gi;
const JWT = /eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]+/g;
const SENSITIVE_PARAMETER =
  /([?&#](?:access_token|id_token|refresh_token|token|code|state|challenge|verifier|key|secret|password|sig|signature|x-amz-[a-z-]+)=)[^&#\s]*/gi;
const EMAIL = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g;

const SENSITIVE_FIELDS = new Set([
  "authorization",
  "cookie",
  "set-cookie",
  "token",
  "access_token",
  "id_token",
  "refresh_token",
  "password",
  "secret",
  "verifier",
  "session",
  "email",
]);

export const REDACTED = "[redacted]";

/** Credentials, token-like runs, sensitive address parameters and e-mail addresses, in that order. */
export function scrubText(text: string): string {
  return text
    .replace(CREDENTIAL, (_, scheme: string) => `${scheme} ${REDACTED}`)
    .replace(JWT, "[jwt]")
    .replace(SENSITIVE_PARAMETER, (_, head: string) => `${head}${REDACTED}`)
    .replace(EMAIL, "[email]");
}

export function isSensitiveField(name: string): boolean {
  return SENSITIVE_FIELDS.has(name.toLowerCase());
}

/**
 * Scrubs a value at every depth: texts are scrubbed and sensitive fields redacted however deep
 * they sit. Containers already on the path are not entered again, so cycles end.
 */
export function scrubValue(value: unknown, path: ReadonlySet<object> = new Set()): unknown {
  if (typeof value === "string") return scrubText(value);
  if (value === null || typeof value !== "object") return value;
  if (path.has(value)) return "[cycle]";
  const inner = new Set(path).add(value);
  if (Array.isArray(value)) return value.map((entry) => scrubValue(entry, inner));
  const out: Record<string, unknown> = {};
  for (const [key, entry] of Object.entries(value)) {
    out[key] = isSensitiveField(key) ? REDACTED : scrubValue(entry, inner);
  }
  return out;
}
