// Moving files to and from the signed object-storage addresses the backend hands out.
import { LibraryError } from "./errors";
import { fitFileName } from "./vocabulary";

export interface StoragePutRequest {
  url: string;
  method: string;
  /** Sent exactly as given, and no other header. */
  headers: Record<string, string>;
  body: Blob;
  signal?: AbortSignal;
  /** Bytes sent and the total: the transfer's own total when known, else the file size. */
  onProgress?: (sent: number, total: number) => void;
}

export type StoragePut = (request: StoragePutRequest) => Promise<void>;
/**
 * Starts a download under a file name (made to fit one; "download" when none is given), calling
 * `started` as the file begins to be read; fails, saying why, when the file of another origin
 * could not be read.
 */
export type SaveLink = (url: string, fileName?: string, started?: () => void) => Promise<void>;

export function abortFailure(): DOMException {
  return new DOMException("Aborted", "AbortError");
}

/** Sends a file to a signed storage address; resolves on a 2xx answer. */
export const storagePut: StoragePut = ({ url, method, headers, body, signal, onProgress }) =>
  new Promise<void>((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortFailure());
      return;
    }
    const request = new XMLHttpRequest();
    const onAbortSignal = () => request.abort();
    const done = () => signal?.removeEventListener("abort", onAbortSignal);
    request.open(method, url);
    for (const [name, value] of Object.entries(headers)) request.setRequestHeader(name, value);
    request.upload.addEventListener("progress", (event) => {
      onProgress?.(event.loaded, event.lengthComputable && event.total > 0 ? event.total : body.size);
    });
    request.addEventListener("load", () => {
      done();
      if (request.status >= 200 && request.status <= 299) resolve();
      else reject(new Error(`Storage answered ${request.status}`));
    });
    request.addEventListener("error", () => {
      done();
      reject(new Error("Network error during upload"));
    });
    request.addEventListener("abort", () => {
      done();
      reject(abortFailure());
    });
    signal?.addEventListener("abort", onAbortSignal, { once: true });
    request.send(body);
  });

/** How long a file read for a download stays at its temporary address. */
const TEMPORARY_ADDRESS_MS = 60_000;

function ownOrigin(url: string): boolean {
  const address = new URL(url, location.href);
  return address.protocol === "blob:" || address.protocol === "data:" || address.origin === location.origin;
}

/** Reads a file of another origin for a download; a failure says why. */
async function readFile(url: string): Promise<Blob> {
  let response: Response;
  try {
    // Past the cache: an entry that a picture without CORS left there would fail the read.
    response = await fetch(url, { cache: "no-store" });
  } catch (failure) {
    const reason = failure instanceof Error && failure.message ? failure.message : String(failure);
    throw new LibraryError("network", `The file could not be read from storage: ${reason}`, failure);
  }
  if (!response.ok) {
    const status = `${response.status}${response.statusText ? ` ${response.statusText}` : ""}`;
    throw new LibraryError(response.status === 404 ? "not_found" : "unknown", `Storage answered ${status}`, response.status);
  }
  try {
    return await response.blob();
  } catch (failure) {
    const reason = failure instanceof Error && failure.message ? failure.message : String(failure);
    throw new LibraryError("network", `The file could not be read from storage: ${reason}`, failure);
  }
}

/**
 * Starts a download of an address in the web view through a hidden link, clicked once. The web
 * view downloads under the link's name only an address of the page's own origin: it ignores the
 * name of another origin's link and follows it instead, which the hub refuses (the page never
 * navigates away). So a file of another origin (a signed storage address) is read first and its
 * bytes are downloaded from a temporary address of the page's own. A link without a name is a
 * navigation too, so every link gets one.
 */
export const saveLink: SaveLink = async (url, fileName, started) => {
  let address = url;
  started?.();
  if (!ownOrigin(url)) {
    address = URL.createObjectURL(await readFile(url));
    const temporary = address;
    setTimeout(() => URL.revokeObjectURL(temporary), TEMPORARY_ADDRESS_MS);
  }
  const link = document.createElement("a");
  link.href = address;
  link.download = fitFileName(fileName?.trim() ? fileName : "download");
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
};
