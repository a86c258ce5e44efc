// The page's one door to the native side: the private object that the desktop side's user
// script installs into our own top frame before any page script runs. Everything native goes
// through it; the page never builds command requests of its own.
//
// Wire form, for reference (the user script owns it):
// - invoke: POST tessary://localhost/ipc/<encodeURIComponent(command)> with the invoke key header.
//   JSON arguments are sent as `application/json`; raw arguments (Uint8Array or ArrayBuffer) as
//   `application/octet-stream` with `options.headers` beside them. HTTP 200 answers with JSON
//   (parsed, null included) or raw bytes (an ArrayBuffer); any other status rejects with the
//   failure value parsed from its JSON body (a text for the hub's own commands), with the body's
//   text when it is not JSON, or with the message of a network failure.
// - listen: registers the handler page-side under a new numeric id, then invokes
//   "plugin:event|listen" {event, handler: id}; resolves with the id once that call answered.
// - unlisten: drops the page-side handler at once, then invokes "plugin:event|unlisten"
//   {event, eventId: id}.
// - dispatch: called by the native side only, to deliver an event to every handler of its name
//   in registration order; a throwing handler does not stop the others.

/** The property of `window` under which the private object lives. */
export const IPC_GLOBAL = "__TESSARY_IPC__";

/** The event that carries the main web view's file drag-and-drop. */
export const FILE_DROP_EVENT = "tessary://file-drop";

export type RawBody = Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface TessaryIpc {
  invoke(command: string, args?: object | RawBody, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  dispatch(event: string, payload: unknown): void;
}

/** The payload of "tessary://file-drop" as the native side sends it. */
export interface NativeFileDropPayload {
  type: "enter" | "over" | "leave" | "drop";
  paths: string[];
  position: { x: number; y: number };
}

/** The private object when the page runs inside the desktop window, else null. */
export function findIpc(scope: object = globalThis): TessaryIpc | null {
  const candidate = (scope as Record<string, unknown>)[IPC_GLOBAL];
  if (candidate === null || typeof candidate !== "object") return null;
  const ipc = candidate as Partial<TessaryIpc>;
  if (typeof ipc.invoke !== "function" || typeof ipc.listen !== "function" || typeof ipc.unlisten !== "function") {
    return null;
  }
  return candidate as TessaryIpc;
}
