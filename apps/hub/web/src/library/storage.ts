// Moving files to and from the signed object-storage addresses the backend hands out.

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
/** Starts a download; fails when the file of another origin could not be read. */
export type SaveLink = (url: string, fileName?: string) => Promise<void>;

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

/**
 * Starts a download of an address in the web view through a hidden link, clicked once. The web
 * view downloads under the link's name only an address of the page's own origin: it ignores the
 * name of another origin's link and follows it instead, which the hub refuses (the page never
 * navigates away). So a file of another origin (a signed storage address) is read first and its
 * bytes are downloaded from a temporary address of the page's own.
 */
export const saveLink: SaveLink = async (url, fileName) => {
  let address = url;
  if (!ownOrigin(url)) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`Storage answered ${response.status}`);
    address = URL.createObjectURL(await response.blob());
    const temporary = address;
    setTimeout(() => URL.revokeObjectURL(temporary), TEMPORARY_ADDRESS_MS);
  }
  const link = document.createElement("a");
  link.href = address;
  if (fileName) link.download = fileName;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
};
