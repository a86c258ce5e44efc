// The library's one error type, and how any failure of a backend call becomes one.
import type { LibraryItem } from "./types";

export const LIBRARY_ERROR_MESSAGES = {
  unauthenticated: "Sign in to do this.",
  forbidden: "You cannot do this.",
  not_found: "This item does not exist or is not yours.",
  feature_off: "This feature is switched off.",
  quota: "Your library is full.",
  too_large: "This file is too large.",
  bad_type: "This file type is not accepted for this kind.",
  rate_limited: "Too many requests. Try again in a minute.",
  aborted: "Cancelled.",
  network: "The library could not be reached.",
  upload_failed: "The upload failed.",
  unknown: "Something went wrong.",
} as const;

export type LibraryErrorCode = keyof typeof LIBRARY_ERROR_MESSAGES;

/** The message of a `network` failure whose cause is the account service: the signed-in user's
 * token could not be had, so the call was not sent. */
export const ACCOUNT_UNREACHABLE = "The account service could not be reached.";

/** Backend codes folded into the library's own (matched in lower case). */
const FOLDED: Record<string, LibraryErrorCode> = {};
const FOLDS: Array<[LibraryErrorCode, string[]]> = [
  ["unauthenticated", ["authentication_required", "unauthorized", "not_signed_in", "signed_out"]],
  ["too_large", ["file_too_large", "phrase_too_large", "bundle_too_large", "size"]],
  [
    "quota",
    ["quota_items", "quota_bytes", "too_many_collections", "too_many_groups", "collection_full", "group_full", "quota_exceeded", "storage_full"],
  ],
  ["rate_limited", ["too_many_uploads", "rate_limit", "ratelimited"]],
  ["not_found", ["file_missing", "notfound"]],
  [
    "bad_type",
    ["type_refused", "kind_unsupported", "invalid_kind", "invalid_subtype", "not_a_font", "svg_script", "svg_invalid", "wrong_type", "type_mismatch"],
  ],
  ["upload_failed", ["size_mismatch", "upload_missing", "upload_expired", "upload_closed", "empty_file"]],
];
for (const [code, backendCodes] of FOLDS) for (const backendCode of backendCodes) FOLDED[backendCode] = code;

export class LibraryError extends Error {
  readonly code: LibraryErrorCode;
  /** The backend's error data, or the failure this error stands for. */
  readonly data: unknown;

  constructor(code: LibraryErrorCode, message?: string, data?: unknown) {
    super(message ?? LIBRARY_ERROR_MESSAGES[code]);
    this.name = "LibraryError";
    this.code = code;
    this.data = data;
  }
}

/** Work cancelled after the call that makes its item had been sent: the cancel stopped what was
 * to follow, and the backend made the item all the same. */
export class CancelledAfterMade extends LibraryError {
  readonly made: LibraryItem;

  constructor(made: LibraryItem) {
    super("aborted");
    this.made = made;
  }
}

/** The library code of a backend code, or nothing when it is no code the library knows. */
export function normaliseErrorCode(value: unknown): LibraryErrorCode | undefined {
  if (typeof value !== "string") return undefined;
  const code = value.toLowerCase();
  if (code !== "unknown" && Object.hasOwn(LIBRARY_ERROR_MESSAGES, code)) return code as LibraryErrorCode;
  return Object.hasOwn(FOLDED, code) ? FOLDED[code] : undefined;
}

function field(value: unknown, name: string): unknown {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>)[name] : undefined;
}

function failureMessage(failure: unknown): string {
  if (typeof failure === "string") return failure;
  const message = field(failure, "message");
  return typeof message === "string" ? message : "";
}

/** Any failure of a backend call or a storage transfer, as a `LibraryError`. */
export function toLibraryError(failure: unknown): LibraryError {
  if (failure instanceof LibraryError) return failure;

  // The backend's own error, thrown with data (an object with a code, or a bare code text).
  const data = field(failure, "data");
  if (data !== null && typeof data === "object") {
    const code = normaliseErrorCode(field(data, "code")) ?? "unknown";
    const message = field(data, "message");
    return new LibraryError(code, typeof message === "string" ? message : undefined, data);
  }
  if (typeof data === "string") {
    const code = normaliseErrorCode(data);
    return code ? new LibraryError(code, undefined, data) : new LibraryError("unknown", data, data);
  }

  if (field(failure, "name") === "AbortError") return new LibraryError("aborted", undefined, failure);
  const message = failureMessage(failure).toLowerCase();
  if (["unauthenticated", "not authenticated", "sign in"].some((word) => message.includes(word))) {
    return new LibraryError("unauthenticated", undefined, failure);
  }
  if (["failed to fetch", "network", "websocket"].some((word) => message.includes(word))) {
    return new LibraryError("network", undefined, failure);
  }
  return new LibraryError("unknown", undefined, failure);
}
