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
// A connected deployment can misbehave too. A message the client cannot handle (no JSON, a
// transition that does not start where the last one ended, a type it does not know) breaks it for
// good: every later message fails the same way, while the socket's pings keep it from ever
// reconnecting. So the client's socket reports such a failure, and the client is given up at once
// with its waiting calls. And no call waits longer than `CALL_LIMIT_MS`, connected or not: a call
// without an answer by then fails as `network`, and its client takes no more calls (the client
// would join a retry of the same query to the one that went unanswered) and is closed once its
// other calls have settled. An answer that comes after its call failed is dropped.
//
// The client keeps the last result of a query (a failure too) after its call has ended, until it
// next hears from the deployment, and answers the same query asked meanwhile with it instead of
// asking. So a query whose client keeps such a result waits for the client's next message (the
// deployment answers the query's removal at once): "Try again" right after a failure is a real
// attempt, however slowly that answer comes.
//
// The client may send calls made while a refresh of its token is still under way with the
// identity it had before (two refreshes that overlap let the older one resume the socket before
// the newer token is there). So calls wait until the latest refresh has settled: the backend has
// taken the new token, or the client knows it has none. Every new client asks for the token
// through the same hook, so it is signed in as the one it replaces was.
import { ConvexClient } from "convex/browser";
import { getFunctionName, makeFunctionReference, type FunctionReference } from "convex/server";
import type { Value } from "convex/values";
import { LibraryError } from "./errors";
import type { CallArgs, CallKind, LibraryConnection, LibraryTransport } from "./transport";

/** How long calls wait while the client has no connection. */
export const NO_CONNECTION_LIMIT_MS = 15_000;
/** How long any call waits for its answer. */
export const CALL_LIMIT_MS = 15_000;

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
  /** Whether the client keeps a result of this query from a call that has ended, which it would
   * answer the query with instead of asking the backend. */
  keeps?(reference: FunctionReference<"query">, args: CallArgs): boolean;
}

/** A WebSocket class, as the backend's client constructs its sockets. */
export type SocketClass = typeof WebSocket;

export interface ConvexTransportOptions {
  /** Makes the backend's client for the deployment address (default: its browser client);
   * `broken` is to be called when the client failed while handling a message, `heard` when it
   * has handled one. */
  makeClient?: (convexUrl: string, broken: (failure: unknown) => void, heard: () => void) => ReactiveClient;
  /** The sockets of the default client (default: the page's WebSocket). */
  socket?: SocketClass;
  noConnectionLimitMs?: number;
  callLimitMs?: number;
}

/** A socket class whose message handler reports what it throws to `broken` instead of letting it
 * escape: the backend's client handles each message in that handler and stays broken after
 * one it could not handle. `heard` is called after each message the handler has handled. */
export function reportingSocket(Base: SocketClass, broken: (failure: unknown) => void, heard: () => void = () => undefined): SocketClass {
  return class extends Base {
    override get onmessage() {
      return super.onmessage;
    }
    override set onmessage(handler: ((this: WebSocket, event: MessageEvent) => unknown) | null) {
      super.onmessage =
        handler &&
        function (this: WebSocket, event: MessageEvent) {
          try {
            return handler.call(this, event);
          } catch (failure) {
            broken(failure);
          } finally {
            heard();
          }
        };
    }
  };
}

function browserClient(socket: SocketClass | undefined) {
  return (convexUrl: string, broken: (failure: unknown) => void, heard: () => void): ReactiveClient => {
    // No "unsaved changes" prompt: the hub's quit flow asks the tools itself.
    const client = new ConvexClient(convexUrl, {
      unsavedChangesWarning: false,
      ...(socket ? { webSocketConstructor: reportingSocket(socket, broken, heard) } : {}),
    });
    // What the client holds for a query outside its live subscriptions is what it kept of an
    // ended call (a kept failure is thrown). Without a socket of ours nothing is waited for.
    const keeps = (reference: FunctionReference<"query">, args: CallArgs) => {
      try {
        return client.client.localQueryResult(getFunctionName(reference), args as Record<string, Value>) !== undefined;
      } catch {
        return true;
      }
    };
    return Object.assign(client, socket ? { keeps } : {});
  };
}

interface Live {
  client: ReactiveClient;
  /** Made after a client was given up: its first failed attempt is the verdict. */
  retry: boolean;
  connected: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  /** The calls made on this client that have not settled, each with its failing operation. */
  waiting: Set<(failure: LibraryError) => void>;
  /** Takes no more calls; closed once `waiting` is empty. */
  retiring: boolean;
  ended: boolean;
  /** Woken once the client has handled its next message, and at its end. */
  hearing: Set<() => void>;
  stopWatching: () => void;
}

export function createConvexTransport(connection: LibraryConnection, options: ConvexTransportOptions = {}): LibraryTransport {
  const makeClient = options.makeClient ?? browserClient(options.socket ?? globalThis.WebSocket);
  const limitMs = options.noConnectionLimitMs ?? NO_CONNECTION_LIMIT_MS;
  const callLimitMs = options.callLimitMs ?? CALL_LIMIT_MS;
  const log = (reason: string, data: Record<string, unknown> = {}) => {
    try {
      connection.log?.("library.connection-failed", { reason, ...data });
    } catch {
      // Logging never fails a call.
    }
  };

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
  // Every client not closed yet: the live one and those retiring.
  const entries = new Set<Live>();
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

  /** Closes the client: no socket, timer or listener of it stays. */
  function end(entry: Live) {
    if (entry.ended) return;
    entry.ended = true;
    entries.delete(entry);
    if (entry === live) live = null;
    if (entry.timer) clearTimeout(entry.timer);
    entry.timer = null;
    entry.stopWatching();
    wake(entry);
    void entry.client.close().catch(() => undefined);
  }

  function wake(entry: Live) {
    const waking = [...entry.hearing];
    entry.hearing.clear();
    for (const hear of waking) hear();
  }

  /** Until the client keeps no result of the query from an ended call (or the call has settled
   * or the client ended), waiting for its messages. */
  async function unkept(entry: Live, path: string, args: CallArgs, pending: () => boolean) {
    const query = reference("query", path) as FunctionReference<"query">;
    while (pending() && !entry.ended && entry.client.keeps?.(query, args)) {
      await new Promise<void>((hear) => entry.hearing.add(hear));
    }
  }

  /** Stops giving the client calls; the next call makes a new one, whose first attempt counts. */
  function retire(entry: Live) {
    if (entry === live) {
      live = null;
      gaveUp = true;
    }
    entry.retiring = true;
    if (entry.waiting.size === 0) end(entry);
  }

  /** Fails every call waiting on the client as `network`, and closes it. */
  function giveUp(entry: Live, why: string) {
    if (entry.ended) return;
    retire(entry);
    const failure = new LibraryError("network", undefined, new Error(why));
    for (const fail of [...entry.waiting]) fail(failure);
    end(entry);
  }

  function watchFromNow(entry: Live) {
    if (entry.timer) clearTimeout(entry.timer);
    entry.timer = setTimeout(() => {
      log("no-connection", { ms: limitMs });
      giveUp(entry, `no connection to the backend for ${limitMs} ms`);
    }, limitMs);
  }

  function open(): Live {
    const entry: Live = {
      client: undefined as unknown as ReactiveClient,
      retry: gaveUp,
      connected: false,
      timer: null,
      waiting: new Set(),
      retiring: false,
      ended: false,
      hearing: new Set(),
      stopWatching: () => undefined,
    };
    entry.client = makeClient(connection.convexUrl, (failure) => {
      if (entry.ended) return;
      log("message", { error: failure instanceof Error ? failure.name : typeof failure });
      giveUp(entry, `the backend's client failed while handling a message: ${String(failure)}`);
    }, () => wake(entry));
    live = entry;
    entries.add(entry);
    authenticate(entry.client);
    watchFromNow(entry);
    entry.stopWatching = entry.client.subscribeToConnectionState((state) => {
      if (entry.ended) return;
      if (state.isWebSocketConnected) {
        entry.connected = true;
        entry.retry = false;
        if (entry === live) gaveUp = false;
        if (entry.timer) clearTimeout(entry.timer);
        entry.timer = null;
      } else if (entry.retry && state.connectionRetries > 0) {
        log("no-connection", { retries: state.connectionRetries });
        giveUp(entry, "the backend could not be reached");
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
      let deadline: ReturnType<typeof setTimeout> | undefined;
      const settle = (done: () => void) => {
        if (!entry.waiting.delete(fail)) return; // settled already: a late answer is dropped
        clearTimeout(deadline);
        done();
        if (entry.retiring && entry.waiting.size === 0) end(entry);
      };
      const fail = (failure: LibraryError) => settle(() => reject(failure));
      entry.waiting.add(fail);
      deadline = setTimeout(() => {
        log("unanswered", { kind, path, ms: callLimitMs });
        fail(new LibraryError("network", undefined, new Error(`no answer from the backend for ${callLimitMs} ms`)));
        retire(entry);
      }, callLimitMs);
      const client = entry.client as unknown as Record<CallKind, (ref: Reference, args: CallArgs) => Promise<unknown>>;
      const pending = () => entry.waiting.has(fail);
      authSettled()
        .then(() => (kind === "query" ? unkept(entry, path, args, pending) : undefined))
        .then(() => (pending() ? client[kind](reference(kind, path), args) : undefined))
        .then(
          (value) => settle(() => resolve(value)),
          (failure: unknown) => settle(() => reject(failure)),
        );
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
      live = null;
      const closing = [...entries];
      entries.clear();
      await Promise.all(
        closing.map((entry) => {
          entry.ended = true;
          if (entry.timer) clearTimeout(entry.timer);
          entry.stopWatching();
          const failure = new LibraryError("aborted", undefined, new Error("the library's connection is closed"));
          for (const fail of [...entry.waiting]) fail(failure);
          return entry.client.close();
        }),
      );
    },
  };
}
