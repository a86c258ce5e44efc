import { ConvexError } from "convex/values";
import { describe, expect, it } from "vitest";
import { LibraryError, normaliseErrorCode, toLibraryError } from "./errors";

describe("toLibraryError", () => {
  const abort = new DOMException("Aborted", "AbortError");
  const cases: Array<[string, unknown, string, string]> = [
    ["a backend code in capitals", new ConvexError({ code: "QUOTA_BYTES" }), "quota", "Your library is full."],
    ["a backend code with its own message", new ConvexError({ code: "quota_bytes", message: "You have 2 GB." }), "quota", "You have 2 GB."],
    ["a library code", new ConvexError({ code: "forbidden" }), "forbidden", "You cannot do this."],
    ["an unknown backend code", new ConvexError({ code: "mystery" }), "unknown", "Something went wrong."],
    ["a data object without a code", new ConvexError({ reason: 1 }), "unknown", "Something went wrong."],
    ["a code that is not text", new ConvexError({ code: 403 }), "unknown", "Something went wrong."],
    ["a bare code text", new ConvexError("file_too_large"), "too_large", "This file is too large."],
    ["a data text that is no code", new ConvexError("The shelf is closed"), "unknown", "The shelf is closed"],
    ["a failure named AbortError", abort, "aborted", "Cancelled."],
    ["a WebSocket failure", new Error("WebSocket closed with code 1006"), "network", "The library could not be reached."],
    ["a failed fetch", new TypeError("Failed to fetch"), "network", "The library could not be reached."],
    ["a user who is not authenticated", new Error("[CONVEX Q(x)] Not authenticated"), "unauthenticated", "Sign in to do this."],
    ["a request to sign in", new Error("Please Sign In first"), "unauthenticated", "Sign in to do this."],
    ["a thrown text", "network down", "network", "The library could not be reached."],
    ["anything else", new Error("Server Error"), "unknown", "Something went wrong."],
    ["no failure value at all", undefined, "unknown", "Something went wrong."],
  ];
  it.each(cases)("maps %s", (_name, failure, code, message) => {
    const error = toLibraryError(failure);
    expect(error).toBeInstanceOf(LibraryError);
    expect(error.name).toBe("LibraryError");
    expect({ code: error.code, message: error.message }).toEqual({ code, message });
  });

  it("keeps the backend's data, or the failure itself, with the error", () => {
    const data = { code: "quota_items", limit: 500 };
    expect(toLibraryError(new ConvexError(data)).data).toEqual(data);
    expect(toLibraryError(new ConvexError("upload_expired")).data).toBe("upload_expired");
    expect(toLibraryError(abortLike()).data).toBeInstanceOf(DOMException);
  });

  it("hands a library error on unchanged", () => {
    const error = new LibraryError("quota", "Full.");
    expect(toLibraryError(error)).toBe(error);
  });
});

function abortLike() {
  return new DOMException("The operation was aborted.", "AbortError");
}

describe("normaliseErrorCode", () => {
  const cases: Array<[unknown, string | undefined]> = [
    ["unauthorized", "unauthenticated"],
    ["Signed_Out", "unauthenticated"],
    ["size", "too_large"],
    ["storage_full", "quota"],
    ["ratelimited", "rate_limited"],
    ["notfound", "not_found"],
    ["svg_script", "bad_type"],
    ["empty_file", "upload_failed"],
    ["upload_failed", "upload_failed"],
    ["aborted", "aborted"],
    ["unknown", undefined],
    ["toString", undefined],
    ["", undefined],
    [42, undefined],
    [null, undefined],
  ];
  it.each(cases)("%j gives %j", (value, code) => {
    expect(normaliseErrorCode(value)).toBe(code);
  });
});
