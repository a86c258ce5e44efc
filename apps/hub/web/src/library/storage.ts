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
export type SaveLink = (url: string, fileName?: string) => void;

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

/** Starts a download of an address in the web view through a hidden link, clicked once. */
export const saveLink: SaveLink = (url, fileName) => {
  const link = document.createElement("a");
  link.href = url;
  if (fileName) link.download = fileName;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
};
