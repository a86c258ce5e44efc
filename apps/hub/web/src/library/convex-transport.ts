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
// One client serves one identity: the user the page was signed in as when it was made, or nobody.
// The backend's client cannot be moved to another identity reliably: told that there is no token
// any more, it pauses its socket while it asks, then sends "no identity" while still paused, which
// its socket drops, and nothing sends it again; the deployment keeps the old user for every later
// call. So when the identity changes (a sign-out, a session the account service refused, another
// user signing in), the client is retired: it takes no more calls, the calls already sent on it
// are answered for the identity they were sent with, and it is closed once they have settled. The
// next call makes a new client that asks for the token of the identity of that moment. A client
// whose token comes only after the identity changed again is dropped with the calls not yet sent
// on it, which fail as `aborted`: nothing is sent under an identity other than the one it was made
// for. Calls on a client wait until its token has settled: the backend has taken it, or the
// client knows it has none.
//
// A client made for a signed-in user goes on as that user or not at all. The connection tells the
// three answers to a token fetch apart: a token; none, as no user is signed in (the account ended
// the session: the page is signed out by the time it hears so); or a failure, as the account
// service could not give the token. The backend's client takes no token to mean nobody, and would
// go on as nobody (it tells the deployment so); so for a signed-in user it never gets there:
// - The token could not be had, at the client's first fetch or at a renewal: the client is
//   replaced, its calls not yet sent fail as `network` (nothing was sent, and a retry is a real
//   one), and the next call makes a new client that asks for the token again. So an account
//   service that is down fails the user's calls, and the first call once it is back works.
// - The session ended, whether the page heard of the sign-out before the token's answer or after
//   it: the client is replaced as at a change of identity, its calls not yet sent fail as
//   `aborted`, as at a sign-out.
// The backend's client renews the token of its identity by itself, through the same fetcher, and
// keeps its socket while it does; the calls sent on a client replaced at a renewal are answered
// there, for the identity they were sent with.
import { ConvexClient } from "convex/browser";
import { getFunctionName, makeFunctionReference, type FunctionReference } from "convex/server";
import type { Value } from "convex/values";
import { ACCOUNT_UNREACHABLE, LibraryError } from "./errors";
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

/** Whom a client speaks for: the connection's identity, or the count of refreshes without one. */
type Identity = unknown;

interface Live {
  client: ReactiveClient;
  identity: Identity;
  /** Settles once the client's token has: the backend took it, or there is none. */
  authSettled: Promise<void>;
  /** Whether `authSettled` has settled. */
  authed: boolean;
  /** Made after a client was given up: its first failed attempt is the verdict. */
  retry: boolean;
  connected: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  /** The calls made on this client that have not settled, each with its failing operation. */
  waiting: Set<(failure: LibraryError) => void>;
  /** Those of `waiting` not handed to the client yet. */
  unsent: Set<(failure: LibraryError) => void>;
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

  // Without an identity of its own, the connection's every refresh of the token counts as a change.
  let refreshes = 0;
  const identityNow = (): Identity => (connection.identity ? connection.identity() : refreshes);

  let live: Live | null = null;
  // Every client not closed yet: the live one and those retiring.
  const entries = new Set<Live>();
  let gaveUp = false;
  let closed = false;

  /** Asks the client for its token, the token of its identity only: when the identity changed
   * meanwhile, or its session ended, the client is dropped as one that no longer serves the page;
   * when the token could not be had, it is dropped as one that cannot serve it now. Only a client
   * made while nobody was signed in goes on without a token. */
  function authenticate(entry: Live) {
    const stale = () => {
      if (identityNow() === entry.identity) return false;
      replace(entry, new LibraryError("aborted", undefined, new Error("the account changed before the call was sent")));
      return true;
    };
    // Once the first token has settled, every later fetch is a renewal.
    let renewing = false;
    const fetchToken = async (): Promise<string | null> => {
      if (entry.ended || stale()) return null;
      let token: string | null;
      try {
        token = (await connection.getToken()) || null;
      } catch (failure) {
        if (stale() || entry.ended) return null;
        log(renewing ? "token-renewal" : "token");
        replace(entry, new LibraryError("network", ACCOUNT_UNREACHABLE, failure));
        return null;
      }
      if (stale() || entry.ended) return null;
      // No token for a client made for a user, or one that had a token: that session ended.
      if (token === null && (renewing || (connection.identity !== undefined && entry.identity !== null))) {
        replace(entry, new LibraryError("aborted", undefined, new Error("the session ended before the call was sent")));
      }
      return token;
    };
    let settle!: () => void;
    entry.authSettled = new Promise<void>((resolve) => (settle = resolve));
    entry.client.setAuth(fetchToken, () => {
      renewing = true;
      entry.authed = true;
      settle();
    });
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

  /** Stops giving the client calls without counting it as failed, fails the calls waiting on it
   * that were not sent yet with `failure` when given (the others are answered where they were
   * sent), and closes it once none waits. */
  function replace(entry: Live, failure?: LibraryError) {
    if (entry.ended) return;
    if (entry === live) live = null;
    entry.retiring = true;
    if (failure) for (const fail of [...entry.unsent]) fail(failure);
    if (entry.waiting.size === 0) end(entry);
  }

  /** Retires the live client when the identity is no longer the one it serves. */
  function followIdentity() {
    if (live && live.identity !== identityNow()) replace(live);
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
      identity: identityNow(),
      authSettled: Promise.resolve(),
      authed: false,
      retry: gaveUp,
      connected: false,
      timer: null,
      waiting: new Set(),
      unsent: new Set(),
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
    authenticate(entry);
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
      followIdentity();
      entry = live ?? open();
    } catch (failure) {
      // The client refuses the address (it is no deployment's).
      return Promise.reject(failure);
    }
    return new Promise<unknown>((resolve, reject) => {
      let deadline: ReturnType<typeof setTimeout> | undefined;
      const settle = (done: () => void) => {
        if (!entry.waiting.delete(fail)) return; // settled already: a late answer is dropped
        entry.unsent.delete(fail);
        clearTimeout(deadline);
        done();
        if (entry.retiring && entry.waiting.size === 0) end(entry);
      };
      const fail = (failure: LibraryError) => settle(() => reject(failure));
      entry.waiting.add(fail);
      entry.unsent.add(fail);
      deadline = setTimeout(() => {
        log("unanswered", { kind, path, ms: callLimitMs });
        fail(new LibraryError("network", undefined, new Error(`no answer from the backend for ${callLimitMs} ms`)));
        retire(entry);
      }, callLimitMs);
      const client = entry.client as unknown as Record<CallKind, (ref: Reference, args: CallArgs) => Promise<unknown>>;
      const pending = () => entry.waiting.has(fail);
      const send = () => {
        if (!pending()) return undefined;
        entry.unsent.delete(fail);
        return client[kind](reference(kind, path), args);
      };
      // A client whose token has settled and that keeps nothing of the query sends it at once,
      // before the page goes on to draw what it asked for.
      const ready = entry.authed && !(kind === "query" && entry.client.keeps?.(reference("query", path) as FunctionReference<"query">, args));
      const answer = ready
        ? new Promise<unknown>((sent) => sent(send()))
        : entry.authSettled.then(() => (kind === "query" ? unkept(entry, path, args, pending) : undefined)).then(send);
      answer.then(
        (value) => settle(() => resolve(value)),
        (failure: unknown) => settle(() => reject(failure)),
      );
    });
  };

  const query = call("query");
  const mutation = call("mutation");
  const action = call("action");
  return {
    query,
    mutation,
    action,
    refreshAuth: () => {
      refreshes += 1;
      followIdentity();
    },
    connect: () => {
      if (closed) return;
      try {
        followIdentity();
        if (!live) open();
      } catch {
        // The client refuses the address: the first call says so.
      }
    },
    bind: () => {
      const bound = identityNow();
      const pinned =
        (made: (path: string, args: CallArgs) => Promise<unknown>) =>
        (path: string, args: CallArgs) =>
          identityNow() === bound ? made(path, args) : Promise.reject(new LibraryError("aborted", undefined, new Error("the account changed")));
      return { query: pinned(query), mutation: pinned(mutation), action: pinned(action) };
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
