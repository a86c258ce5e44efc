// The library transport over the backend's own browser client: one client (and so one sync
// socket) at a time, used only for one-shot calls; no live subscriptions.
//
// The client reconnects for ever while its deployment cannot be reached, and a call made
// meanwhile would wait for ever. So a call waits for a connection at most until the client has
// been without one for `NO_CONNECTION_LIMIT_MS` (since it was made, or since it lost its
// connection); then every waiting call fails as `network` and the client is given up. The next
// call makes a new client, which tries to connect at once: its calls fail as soon as that first
// attempt fails (or after the same limit), so "Try again" is a real attempt and a screen's calls
// that follow one another share one verdict instead of adding up their waits.
//
// The client may send calls made while a refresh of its token is still under way with the
// identity it had before (two refreshes that overlap let the older one resume the socket before
// the newer token is there). So calls wait until the latest refresh has settled: the backend has
// taken the new token, or the client knows it has none.
import { ConvexClient } from "convex/browser";
import { makeFunctionReference, type FunctionReference } from "convex/server";
import { LibraryError } from "./errors";
import type { CallArgs, CallKind, LibraryConnection, LibraryTransport } from "./transport";

/** How long calls wait while the client has no connection. */
export const NO_CONNECTION_LIMIT_MS = 15_000;

type Reference = FunctionReference<CallKind>;

/** What the transport uses of the backend's client. */
export interface ReactiveClient {
  query(reference: FunctionReference<"query">, args: CallArgs): Promise<unknown>;
  mutation(reference: FunctionReference<"mutation">, args: CallArgs): Promise<unknown>;
  action(reference: FunctionReference<"action">, args: CallArgs): Promise<unknown>;
  /** `onChange` hears whether the backend took the token (or that there is none). */
  setAuth(fetchToken: () => Promise<string | null>, onChange: (authenticated: boolean) => void): void;
  subscribeToConnectionState(listener: (state: { isWebSocketConnected: boolean; connectionRetries: number }) => void): () => void;
  close(): Promise<void>;
}

export interface ConvexTransportOptions {
  /** Makes the backend's client for the deployment address (default: its browser client). */
  makeClient?: (convexUrl: string) => ReactiveClient;
  noConnectionLimitMs?: number;
}

// No "unsaved changes" prompt: the hub's quit flow asks the tools itself.
const browserClient = (convexUrl: string): ReactiveClient => new ConvexClient(convexUrl, { unsavedChangesWarning: false });

interface Live {
  client: ReactiveClient;
  /** Made after a client was given up: its first failed attempt is the verdict. */
  retry: boolean;
  connected: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  waiting: Set<(failure: LibraryError) => void>;
  stopWatching: () => void;
}

export function createConvexTransport(connection: LibraryConnection, options: ConvexTransportOptions = {}): LibraryTransport {
  const makeClient = options.makeClient ?? browserClient;
  const limitMs = options.noConnectionLimitMs ?? NO_CONNECTION_LIMIT_MS;

  const references = new Map<string, Reference>();
  const reference = (kind: CallKind, path: string) => {
    const key = `${kind} ${path}`;
    let found = references.get(key);
    if (!found) {
      found = makeFunctionReference<CallKind>(path);
      references.set(key, found);
    }
    return found;
  };

  // Asked whenever the client needs a token; a failure or no token leaves it without an identity.
  const fetchToken = async (): Promise<string | null> => {
    try {
      return (await connection.getToken()) || null;
    } catch {
      return null;
    }
  };

  let live: Live | null = null;
  let gaveUp = false;
  let closed = false;

  // The latest refresh of the token, and whether it has settled.
  let auth = { settled: Promise.resolve(), settle: () => undefined as void };
  function authenticate(client: ReactiveClient) {
    const superseded = auth;
    let settle!: () => void;
    const mine = { settled: new Promise<void>((resolve) => (settle = resolve)), settle: () => settle() };
    auth = mine;
    // Calls waiting for a refresh that a newer one replaced wait for the newer one instead.
    superseded.settle();
    client.setAuth(fetchToken, () => mine.settle());
  }
  async function authSettled() {
    for (;;) {
      const current = auth;
      await current.settled;
      if (current === auth) return;
    }
  }

  function giveUp(entry: Live) {
    if (entry !== live) return;
    live = null;
    gaveUp = true;
    if (entry.timer) clearTimeout(entry.timer);
    entry.stopWatching();
    const failure = new LibraryError("network", undefined, new Error(`no connection to the backend for ${limitMs} ms`));
    for (const fail of [...entry.waiting]) fail(failure);
    entry.waiting.clear();
    void entry.client.close().catch(() => undefined);
  }

  function watchFromNow(entry: Live) {
    if (entry.timer) clearTimeout(entry.timer);
    entry.timer = setTimeout(() => giveUp(entry), limitMs);
  }

  function open(): Live {
    const entry: Live = { client: makeClient(connection.convexUrl), retry: gaveUp, connected: false, timer: null, waiting: new Set(), stopWatching: () => undefined };
    live = entry;
    authenticate(entry.client);
    watchFromNow(entry);
    entry.stopWatching = entry.client.subscribeToConnectionState((state) => {
      if (entry !== live) return;
      if (state.isWebSocketConnected) {
        entry.connected = true;
        entry.retry = false;
        gaveUp = false;
        if (entry.timer) clearTimeout(entry.timer);
        entry.timer = null;
      } else if (entry.retry && state.connectionRetries > 0) {
        giveUp(entry);
      } else if (entry.connected) {
        entry.connected = false;
        watchFromNow(entry);
      }
    });
    return entry;
  }

  const call = (kind: CallKind) => (path: string, args: CallArgs) => {
    if (closed) return Promise.reject(new Error("the library's connection is closed"));
    let entry: Live;
    try {
      entry = live ?? open();
    } catch (failure) {
      // The client refuses the address (it is no deployment's).
      return Promise.reject(failure);
    }
    return new Promise<unknown>((resolve, reject) => {
      entry.waiting.add(reject);
      const client = entry.client as unknown as Record<CallKind, (ref: Reference, args: CallArgs) => Promise<unknown>>;
      authSettled()
        .then(() => client[kind](reference(kind, path), args))
        .then(resolve, reject)
        .finally(() => entry.waiting.delete(reject));
    });
  };

  return {
    query: call("query"),
    mutation: call("mutation"),
    action: call("action"),
    refreshAuth: () => {
      if (live) authenticate(live.client);
    },
    close: async () => {
      closed = true;
      const entry = live;
      live = null;
      if (!entry) return;
      if (entry.timer) clearTimeout(entry.timer);
      entry.stopWatching();
      await entry.client.close();
    },
  };
}
