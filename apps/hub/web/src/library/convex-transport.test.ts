// The transport's bound on waiting for a connection, over a stand-in of the backend's client
// whose connection the test moves by hand.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createConvexTransport, type ReactiveClient } from "./convex-transport";
import { LibraryError } from "./errors";

const LIMIT = 15_000;

interface StandIn extends ReactiveClient {
  /** Calls made, each with its settle operations. */
  calls: Array<{ kind: string; resolve(value: unknown): void }>;
  auths: number;
  /** Each token refresh's report of how it ended, for a test that settles them itself. */
  authChanges: Array<(authenticated: boolean) => void>;
  closed: boolean;
  /** Publishes a connection state, as the client does after its socket changed. */
  state(connected: boolean, retries?: number): void;
}

/** `settleAuth`: each refresh of the token settles once its token is fetched, as with a backend
 * that takes it at once; otherwise the test settles it through `authChanges`. */
function standIn(settleAuth = true): StandIn {
  const listeners = new Set<(state: { isWebSocketConnected: boolean; connectionRetries: number }) => void>();
  const made: StandIn = {
    calls: [],
    auths: 0,
    authChanges: [],
    closed: false,
    state: (connected, retries = 0) => listeners.forEach((listener) => listener({ isWebSocketConnected: connected, connectionRetries: retries })),
    setAuth(fetchToken, onChange) {
      made.auths += 1;
      made.authChanges.push(onChange);
      if (settleAuth) void fetchToken().then((token) => onChange(token !== null));
    },
    subscribeToConnectionState(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    close: async () => void (made.closed = true),
    query: (_reference, _args) => new Promise((resolve) => made.calls.push({ kind: "query", resolve })),
    mutation: (_reference, _args) => new Promise((resolve) => made.calls.push({ kind: "mutation", resolve })),
    action: (_reference, _args) => new Promise((resolve) => made.calls.push({ kind: "action", resolve })),
  };
  return made;
}

function transport(settleAuth = true) {
  const clients: StandIn[] = [];
  const made = createConvexTransport(
    { convexUrl: "https://deployment.example", getToken: async () => "token" },
    {
      makeClient: () => {
        const client = standIn(settleAuth);
        clients.push(client);
        return client;
      },
    },
  );
  return { made, clients };
}

/** How a call ended so far: its value, its failure, or still waiting. */
function watch(call: Promise<unknown>) {
  const seen: { value?: unknown; failure?: unknown; settled: boolean } = { settled: false };
  call.then(
    (value) => Object.assign(seen, { value, settled: true }),
    (failure: unknown) => Object.assign(seen, { failure, settled: true }),
  );
  return seen;
}

describe("convex transport without a connection", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("fails the waiting calls as network once the client has been without a connection for the limit", async () => {
    const { made, clients } = transport();
    const first = watch(made.query("library/items:list", {}));
    await vi.advanceTimersByTimeAsync(10_000);
    const second = watch(made.query("library/settings:get", {}));
    clients[0].state(false, 3);
    await vi.advanceTimersByTimeAsync(LIMIT - 10_000 - 1);
    expect([first.settled, second.settled]).toEqual([false, false]);

    await vi.advanceTimersByTimeAsync(1);
    for (const seen of [first, second]) {
      expect(seen.failure).toBeInstanceOf(LibraryError);
      expect((seen.failure as LibraryError).code).toBe("network");
      expect((seen.failure as LibraryError).message).toBe("The library could not be reached.");
    }
    // Given up: the client stops its reconnecting.
    expect(clients[0].closed).toBe(true);
    expect(clients).toHaveLength(1);
  });

  it("tries once more with a new client at the next call, which fails as soon as that attempt fails", async () => {
    const { made, clients } = transport();
    const given = watch(made.query("library/items:list", {}));
    await vi.advanceTimersByTimeAsync(LIMIT);
    expect(given.settled).toBe(true);

    // The next call (a retry, or the screen's next call) is made on a new client ...
    const retried = watch(made.query("library/items:list", {}));
    const chained = watch(made.query("library/items:counts", {}));
    expect(clients).toHaveLength(2);
    expect(clients[1].auths).toBe(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(retried.settled).toBe(false);
    // ... and fails with it when its first attempt fails, long before the limit.
    clients[1].state(false, 1);
    await vi.advanceTimersByTimeAsync(0);
    expect((retried.failure as LibraryError).code).toBe("network");
    expect((chained.failure as LibraryError).code).toBe("network");

    // Once a new client connects, its calls are answered as usual.
    const answered = watch(made.mutation("library/likes:set", {}));
    clients[2].state(true);
    await vi.advanceTimersByTimeAsync(0);
    clients[2].calls[0].resolve({ liked: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(answered.value).toEqual({ liked: true });
  });

  it("lets calls wait through a short loss of the connection and bounds a long one from the loss", async () => {
    const { made, clients } = transport();
    const counted = watch(made.query("library/items:counts", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(0);
    clients[0].calls[0].resolve({ total: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(counted.value).toEqual({ total: 1 });

    const waiting = watch(made.action("library/files:previewUrls", {}));
    await vi.advanceTimersByTimeAsync(LIMIT * 3);
    expect(waiting.settled).toBe(false);

    clients[0].state(false, 1);
    await vi.advanceTimersByTimeAsync(LIMIT - 1);
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(LIMIT);
    expect(waiting.settled).toBe(false);
    clients[0].calls[1].resolve({});
    await vi.advanceTimersByTimeAsync(0);
    expect(waiting.value).toEqual({});

    const late = watch(made.query("library/items:list", {}));
    clients[0].state(false, 1);
    await vi.advanceTimersByTimeAsync(LIMIT);
    expect((late.failure as LibraryError).code).toBe("network");
    expect(clients[0].closed).toBe(true);
  });

  it("fails a call as the client does when the client refuses the address", async () => {
    const refused = new Error("Invalid deployment address");
    const made = createConvexTransport(
      { convexUrl: "https://site.example", getToken: async () => null },
      {
        makeClient: () => {
          throw refused;
        },
      },
    );
    await expect(made.query("library/items:list", {})).rejects.toBe(refused);
  });

  it("holds calls until the latest refresh of the token has settled", async () => {
    const { made, clients } = transport(false);
    const first = watch(made.query("library/settings:get", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(clients[0].calls).toHaveLength(0);
    clients[0].authChanges[0](false);
    await vi.advanceTimersByTimeAsync(0);
    expect(clients[0].calls).toHaveLength(1);

    // Two refreshes overlap (signed in, out and in again): calls wait for the newer one only.
    made.refreshAuth?.();
    const second = watch(made.query("library/settings:get", {}));
    made.refreshAuth?.();
    clients[0].authChanges[1](true);
    await vi.advanceTimersByTimeAsync(0);
    expect(clients[0].calls).toHaveLength(1);
    clients[0].authChanges[2](true);
    await vi.advanceTimersByTimeAsync(0);
    expect(clients[0].calls).toHaveLength(2);
    clients[0].calls[0].resolve({ adult: false, admin: false });
    clients[0].calls[1].resolve({ adult: true, admin: false });
    await vi.advanceTimersByTimeAsync(0);
    expect([first.value, second.value]).toEqual([{ adult: false, admin: false }, { adult: true, admin: false }]);
  });

  it("refreshes the token on the live client and stops at close", async () => {
    const { made, clients } = transport();
    watch(made.query("library/items:list", {}));
    made.refreshAuth?.();
    expect(clients[0].auths).toBe(2);
    await made.close?.();
    expect(clients[0].closed).toBe(true);
    const after = watch(made.query("library/items:list", {}));
    await vi.advanceTimersByTimeAsync(LIMIT);
    expect(after.failure).toBeInstanceOf(Error);
    expect(clients).toHaveLength(1);
  });
});
