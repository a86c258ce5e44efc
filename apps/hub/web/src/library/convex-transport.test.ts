// The transport's bounds on waiting for a connection and for an answer, its replacing of a
// client that broke, and its one client per identity, over a stand-in of the backend's client
// whose connection the test moves by hand.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createConvexTransport, type ConvexTransportOptions, type ReactiveClient } from "./convex-transport";
import { ACCOUNT_UNREACHABLE, LibraryError } from "./errors";
import { libraryConnection } from "./LibraryRoot";
import type { LibraryConnection } from "./transport";
import type { AccountView, ToolHost } from "../contract";

const LIMIT = 15_000;

interface StandIn extends ReactiveClient {
  /** Calls made, each with its settle operations. */
  calls: Array<{ kind: string; resolve(value: unknown): void }>;
  auths: number;
  /** The tokens its refreshes fetched (when they settle by themselves). */
  tokens: Array<string | null>;
  /** Each token refresh's report of how it ended, for a test that settles them itself. */
  authChanges: Array<(authenticated: boolean) => void>;
  closed: boolean;
  /** Publishes a connection state, as the client does after its socket changed. */
  state(connected: boolean, retries?: number): void;
  /** How many listen to its connection state. */
  watchers(): number;
  /** Reports a failure while handling a message, as the client's socket does. */
  broken(failure: unknown): void;
  /** Fetches the token again through the fetcher it was given, as the client renews it by itself. */
  renew(): Promise<void>;
}

/** `settleAuth`: each refresh of the token settles once its token is fetched, as with a backend
 * that takes it at once; otherwise the test settles it through `authChanges`. */
function standIn(settleAuth: boolean, broken: (failure: unknown) => void): StandIn {
  const listeners = new Set<(state: { isWebSocketConnected: boolean; connectionRetries: number }) => void>();
  let fetcher: () => Promise<string | null> = async () => null;
  const made: StandIn = {
    calls: [],
    auths: 0,
    tokens: [],
    authChanges: [],
    closed: false,
    state: (connected, retries = 0) => listeners.forEach((listener) => listener({ isWebSocketConnected: connected, connectionRetries: retries })),
    watchers: () => listeners.size,
    broken,
    renew: () => fetcher().then((token) => void made.tokens.push(token)),
    setAuth(fetchToken, onChange) {
      fetcher = fetchToken;
      made.auths += 1;
      made.authChanges.push(onChange);
      if (settleAuth) void fetchToken().then((token) => (made.tokens.push(token), onChange(token !== null)));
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

function transport(settleAuth = true, options: ConvexTransportOptions = {}, connection: Partial<LibraryConnection> = {}) {
  const clients: StandIn[] = [];
  const logged: Array<Record<string, unknown> | undefined> = [];
  let token: string | null = "token";
  const made = createConvexTransport(
    { convexUrl: "https://deployment.example", getToken: async () => token, log: (_event, data) => logged.push(data), ...connection },
    {
      ...options,
      makeClient: (_url, broken) => {
        const client = standIn(settleAuth, broken);
        clients.push(client);
        return client;
      },
    },
  );
  return { made, clients, logged, signIn: (next: string | null) => (token = next) };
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
    // Calls here are not bounded by their own limit, only by the connection's.
    const { made, clients } = transport(true, { callLimitMs: LIMIT * 10 });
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

  it("holds a client's calls until its token has settled", async () => {
    const { made, clients } = transport(false);
    const first = watch(made.query("library/settings:get", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(clients[0].calls).toHaveLength(0);
    clients[0].authChanges[0](false);
    await vi.advanceTimersByTimeAsync(0);
    expect(clients[0].calls).toHaveLength(1);
    clients[0].calls[0].resolve({ adult: false, admin: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(first.value).toEqual({ adult: false, admin: false });
    expect(clients[0].auths).toBe(1);
  });

  it("sends a call at once, before its caller goes on, on a client whose token has settled", async () => {
    const { made, clients } = transport();
    const first = watch(made.query("library/items:list", {}));
    await vi.advanceTimersByTimeAsync(0);
    expect(clients[0].calls).toHaveLength(1);
    const second = watch(made.query("library/items:counts", { scope: "public" }));
    const third = watch(made.action("library/files:previewUrls", { ids: ["a"] }));
    expect(clients[0].calls.map((call) => call.kind)).toEqual(["query", "query", "action"]);
    clients[0].calls.forEach((call, index) => call.resolve(index));
    await vi.advanceTimersByTimeAsync(0);
    expect([first.value, second.value, third.value]).toEqual([0, 1, 2]);
  });

  it("connects ahead of the first call on the client that call then uses, and not for an account that changed or after close", async () => {
    let who: string | null = "user-1";
    const { made, clients } = transport(true, {}, { identity: () => who });
    made.connect?.();
    made.connect?.();
    expect(clients).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(0);
    expect([clients[0].auths, clients[0].tokens]).toEqual([1, ["token"]]);
    clients[0].state(true);
    const first = watch(made.query("library/items:list", {}));
    expect([clients.length, clients[0].calls.length]).toEqual([1, 1]);
    clients[0].calls[0].resolve("page");
    await vi.advanceTimersByTimeAsync(0);
    expect(first.value).toBe("page");

    // Another account: connecting replaces the client made for the last one.
    who = "user-2";
    made.connect?.();
    expect([clients.length, clients[0].closed]).toEqual([2, true]);
    await made.close?.();
    made.connect?.();
    expect(clients).toHaveLength(2);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("gives up a client connected ahead that never reaches the backend, like one with calls", async () => {
    const { made, clients, logged } = transport();
    made.connect?.();
    await vi.advanceTimersByTimeAsync(LIMIT);
    expect([clients[0].closed, logged]).toEqual([true, [{ reason: "no-connection", ms: LIMIT }]]);
    // The next call tries once more on a new client.
    const next = watch(made.query("library/items:list", {}));
    expect(clients).toHaveLength(2);
    clients[1].state(false, 1);
    await vi.advanceTimersByTimeAsync(0);
    expect((next.failure as LibraryError).code).toBe("network");
  });

  it("counts every refresh as a change of account when the connection cannot tell, and stops at close", async () => {
    const { made, clients, signIn } = transport();
    const sent = watch(made.query("library/items:list", {}));
    await vi.advanceTimersByTimeAsync(0);
    signIn("token-2");
    made.refreshAuth?.();
    const next = watch(made.query("library/items:list", {}));
    await vi.advanceTimersByTimeAsync(0);
    expect(clients.map((client) => [client.auths, client.tokens])).toEqual([
      [1, ["token"]],
      [1, ["token-2"]],
    ]);
    expect(clients[0].closed).toBe(false);
    await made.close?.();
    expect(clients.map((client) => client.closed)).toEqual([true, true]);
    await vi.advanceTimersByTimeAsync(0);
    expect([(sent.failure as LibraryError).code, (next.failure as LibraryError).code]).toEqual(["aborted", "aborted"]);
    const after = watch(made.query("library/items:list", {}));
    await vi.advanceTimersByTimeAsync(LIMIT);
    expect(after.failure).toBeInstanceOf(Error);
    expect(clients).toHaveLength(2);
  });
});

describe("convex transport across changes of account", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("gives each identity a client of its own, and answers the calls sent before a change on the client they were sent on", async () => {
    let who: string | null = "user-1";
    const { made, clients, signIn } = transport(true, {}, { identity: () => who });
    const before = watch(made.query("library/settings:get", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(clients[0].calls).toHaveLength(1);

    // The same user: a refresh keeps the client, and so does the client's own renewal of its token.
    made.refreshAuth?.();
    await clients[0].renew();
    const same = watch(made.query("library/items:counts", {}));
    await vi.advanceTimersByTimeAsync(0);
    expect([clients.length, clients[0].auths, clients[0].tokens, clients[0].calls.length]).toEqual([1, 1, ["token", "token"], 2]);
    clients[0].calls[1].resolve({ total: 3 });
    await vi.advanceTimersByTimeAsync(0);
    expect(same.value).toEqual({ total: 3 });

    // Signed out: the client takes no more calls; the next call is made on a new one, with no token.
    who = null;
    signIn(null);
    made.refreshAuth?.();
    const signedOut = watch(made.query("library/items:list", {}));
    await vi.advanceTimersByTimeAsync(0);
    expect(clients.map((client) => client.tokens)).toEqual([["token", "token"], [null]]);
    expect(clients[1].calls).toHaveLength(1);
    // The call sent before is answered where it was sent, and its client is closed then.
    expect(clients[0].closed).toBe(false);
    clients[0].calls[0].resolve({ adult: true, admin: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(before.value).toEqual({ adult: true, admin: false });
    expect([clients[0].closed, clients[0].watchers()]).toEqual([true, 0]);

    // Another user signs in, and a call comes before the transport is told: it goes to a client
    // of that user all the same.
    who = "user-2";
    signIn("token-2");
    const signedIn = watch(made.query("library/items:list", {}));
    clients[2].state(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(clients.map((client) => client.tokens)).toEqual([["token", "token"], [null], ["token-2"]]);
    expect(clients[2].calls).toHaveLength(1);
    clients[1].calls[0].resolve({ page: [] });
    clients[2].calls[0].resolve({ page: [{ id: "mine" }] });
    await vi.advanceTimersByTimeAsync(0);
    expect([signedOut.value, signedIn.value]).toEqual([{ page: [] }, { page: [{ id: "mine" }] }]);
    expect(clients.map((client) => client.closed)).toEqual([true, true, false]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("drops a client whose token came after the account changed, failing its calls unsent", async () => {
    let who: string | null = "user-1";
    const tokens: Array<(token: string | null) => void> = [];
    const { made, clients } = transport(true, {}, { identity: () => who, getToken: () => new Promise((resolve) => tokens.push(resolve)) });
    const waiting = watch(made.mutation("library/likes:set", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(0);
    // Signed out while the token was asked for: the client gets none, and nothing is sent on it.
    who = null;
    tokens[0]("token-1");
    await vi.advanceTimersByTimeAsync(0);
    expect((waiting.failure as LibraryError).code).toBe("aborted");
    expect([clients[0].tokens, clients[0].calls.length, clients[0].closed]).toEqual([[null], 0, true]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("keeps the client of a user whose details arrive after the sign-in, and replaces it for another user", async () => {
    // The hub tells of a sign-in with the user's id first, and with the email and name a moment
    // later, while the token is on its way.
    const tokens: Array<(token: string) => void> = [];
    const host = { account: { status: "signed_in", signedIn: true, user: { id: "user-1" } } as AccountView, log: () => undefined,
      getAccessToken: () => new Promise<string>((resolve) => tokens.push(resolve)) };
    const { made, clients } = transport(true, {}, libraryConnection(host as unknown as ToolHost, "https://deployment.example"));
    const settings = watch(made.query("library/settings:get", {}));
    clients[0].state(true);
    host.account = { status: "signed_in", signedIn: true, user: { id: "user-1", email: "ann@example.com", name: "Ann" } };
    made.refreshAuth?.();
    tokens[0]("token-1");
    await vi.advanceTimersByTimeAsync(0);
    expect([clients.length, clients[0].tokens, clients[0].calls.length]).toEqual([1, ["token-1"], 1]);
    clients[0].calls[0].resolve({ adult: false, admin: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(settings.value).toEqual({ adult: false, admin: true });

    host.account = { status: "signed_in", signedIn: true, user: { id: "user-2" } };
    made.refreshAuth?.();
    watch(made.query("library/settings:get", {}));
    expect([clients.length, clients[0].closed]).toEqual([2, true]);
  });

  it("fails the calls of a bound transport unsent once the account changed", async () => {
    let who: string | null = "user-1";
    const { made, clients } = transport(true, {}, { identity: () => who });
    const bound = made.bind!();
    const created = watch(bound.mutation("library/items:createPhrase", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(0);
    clients[0].calls[0].resolve({ id: "new-1" });
    await vi.advanceTimersByTimeAsync(0);
    expect(created.value).toEqual({ id: "new-1" });

    who = null;
    const published = watch(bound.mutation("library/admin:publish", {}));
    await vi.advanceTimersByTimeAsync(0);
    expect((published.failure as LibraryError).code).toBe("aborted");
    expect([clients.length, clients[0].calls.length]).toEqual([1, 1]);
    // The transport itself goes on, as nobody.
    watch(made.query("library/items:list", {}));
    expect(clients).toHaveLength(2);
  });
});

describe("convex transport when the account cannot give a token", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const outcome = (seen: { failure?: unknown }) => [(seen.failure as LibraryError | undefined)?.code, (seen.failure as LibraryError | undefined)?.message];

  it("sends nothing as nobody for a signed-in user whose token could not be had, and asks again at each call until it can", async () => {
    let down = true;
    const { made, clients, logged } = transport(true, {}, {
      identity: () => "user-1",
      getToken: async () => {
        if (down) throw new Error("The account service answered HTTP 500.");
        return "token-1";
      },
    });
    const listed = watch(made.query("library/items:list", {}));
    const liked = watch(made.mutation("library/likes:set", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(0);
    expect([outcome(listed), outcome(liked)]).toEqual([
      ["network", ACCOUNT_UNREACHABLE],
      ["network", ACCOUNT_UNREACHABLE],
    ]);
    expect([clients[0].calls.length, clients[0].closed, clients[0].watchers()]).toEqual([0, true, 0]);
    expect(logged).toEqual([{ reason: "token" }]);

    // Still down: a retry is a real one, on a new client, and fails the same way.
    const retried = watch(made.mutation("library/likes:set", {}));
    await vi.advanceTimersByTimeAsync(0);
    expect([outcome(retried), clients.length, clients[1].calls.length]).toEqual([["network", ACCOUNT_UNREACHABLE], 2, 0]);

    // Back: the next call goes out as the user.
    down = false;
    const again = watch(made.mutation("library/likes:set", {}));
    clients[2].state(true);
    await vi.advanceTimersByTimeAsync(0);
    expect([clients[2].tokens, clients[2].calls.length]).toEqual([["token-1"], 1]);
    clients[2].calls[0].resolve({ liked: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(again.value).toEqual({ liked: true });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("answers the calls sent before a renewal that could not get the token, and fails those not sent as network", async () => {
    let down = false;
    const { made, clients, logged } = transport(true, {}, {
      identity: () => "user-1",
      getToken: async () => {
        if (down) throw new Error("Could not reach the account service.");
        return "token-1";
      },
    });
    const copied = watch(made.mutation("library/items:copyToPrivate", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(0);
    // A query whose last result the client keeps waits, unsent, for the client's next message.
    clients[0].keeps = () => true;
    const listed = watch(made.query("library/items:list", {}));
    await vi.advanceTimersByTimeAsync(0);
    expect(clients[0].calls).toHaveLength(1);

    down = true;
    await clients[0].renew();
    await vi.advanceTimersByTimeAsync(0);
    expect(outcome(listed)).toEqual(["network", ACCOUNT_UNREACHABLE]);
    expect([logged, clients[0].tokens]).toEqual([[{ reason: "token-renewal" }], ["token-1", null]]);
    expect([copied.settled, clients[0].closed]).toEqual([false, false]);
    clients[0].calls[0].resolve({ id: "copy-1" });
    await vi.advanceTimersByTimeAsync(0);
    expect([copied.value, clients[0].closed]).toEqual([{ id: "copy-1" }, true]);
    // The next call asks for the token again.
    down = false;
    watch(made.query("library/items:list", {}));
    await vi.advanceTimersByTimeAsync(0);
    expect([clients.length, clients[1].tokens, clients[1].calls.length]).toEqual([2, ["token-1"], 1]);
  });

  // The account ends the session at a renewal. The hub signs the page out and answers the token
  // fetch; which of the two the transport hears of first is a matter of timing.
  it.each([{ first: "the sign-out" }, { first: "the token's answer" }])(
    "ends a client whose session the account ended as at a sign-out, when $first comes first",
    async ({ first }) => {
      let who: string | null = "user-1";
      let ended = false;
      const { made, clients, logged } = transport(true, {}, { identity: () => who, getToken: async () => (ended ? null : "token-1") });
      watch(made.query("library/settings:get", {}));
      clients[0].state(true);
      await vi.advanceTimersByTimeAsync(0);
      clients[0].keeps = () => true;
      const listed = watch(made.query("library/items:list", {}));
      await vi.advanceTimersByTimeAsync(0);

      ended = true;
      if (first === "the sign-out") who = null;
      await clients[0].renew();
      await vi.advanceTimersByTimeAsync(0);
      expect(outcome(listed)[0]).toBe("aborted");
      expect([clients[0].calls.length, clients[0].closed]).toEqual([1, false]);
      if (first === "the token's answer") {
        // A call made before the page hears of the sign-out goes out on no client, as nobody or
        // as the user.
        const early = watch(made.mutation("library/likes:set", {}));
        await vi.advanceTimersByTimeAsync(0);
        expect(outcome(early)[0]).toBe("aborted");
        expect([clients[1].tokens, clients[1].calls.length, clients[1].closed]).toEqual([[null], 0, true]);
        who = null;
        made.refreshAuth?.();
      }
      // Signed out, calls go out as nobody on a client made for nobody.
      const signedOut = watch(made.query("library/items:list", {}));
      await vi.advanceTimersByTimeAsync(0);
      const last = clients[clients.length - 1];
      expect([clients.length, last.tokens, last.calls.length, signedOut.settled]).toEqual([first === "the sign-out" ? 2 : 3, [null], 1, false]);
      // No connection failed.
      expect(logged).toEqual([]);
    },
  );
});

describe("convex transport while connected", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("gives up a client that failed while handling a message, with its calls, and signs the next one in as well", async () => {
    const { made, clients, logged, signIn } = transport();
    const listed = watch(made.query("library/items:list", {}));
    const liked = watch(made.mutation("library/likes:set", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(1_000);
    // The user's token was renewed meanwhile.
    signIn("token-2");
    expect(clients[0].tokens).toEqual(["token"]);

    // The client breaks (a message it could not handle): its calls fail at once, and it is closed
    // with nothing of it left behind.
    clients[0].broken(new Error("Invalid start version: 7:1:0, transitioning from 5:1:0"));
    await vi.advanceTimersByTimeAsync(0);
    for (const seen of [listed, liked]) {
      expect((seen.failure as LibraryError).code).toBe("network");
      expect((seen.failure as LibraryError).message).toBe("The library could not be reached.");
    }
    expect([clients[0].closed, clients[0].watchers(), vi.getTimerCount()]).toEqual([true, 0, 0]);
    expect(logged).toEqual([{ reason: "message", error: "Error" }]);
    // What the broken client still reports or answers changes nothing.
    clients[0].broken(new SyntaxError("Unexpected end of JSON input"));
    clients[0].calls[0]?.resolve({ page: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect([logged.length, listed.value]).toEqual([1, undefined]);

    // The next call is made on a new client, signed in as the user is now.
    const again = watch(made.query("library/items:list", {}));
    expect(clients).toHaveLength(2);
    clients[1].state(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(clients[1].tokens).toEqual(["token-2"]);
    clients[1].calls[0].resolve({ page: [], isDone: true, continueCursor: "" });
    await vi.advanceTimersByTimeAsync(0);
    expect(again.value).toEqual({ page: [], isDone: true, continueCursor: "" });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("fails a call that gets no answer within the limit, retires its client and drops the late answer", async () => {
    const { made, clients, logged } = transport();
    const silent = watch(made.query("library/items:list", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(5_000);
    const slow = watch(made.action("library/files:previewUrls", {}));
    await vi.advanceTimersByTimeAsync(LIMIT - 5_000 - 1);
    expect(silent.settled).toBe(false);

    await vi.advanceTimersByTimeAsync(1);
    expect((silent.failure as LibraryError).code).toBe("network");
    expect(logged).toEqual([{ reason: "unanswered", kind: "query", path: "library/items:list", ms: LIMIT }]);
    // The client takes no more calls (a retry of the same query would join the silent one) but
    // stays until its other call has its answer.
    const retried = watch(made.query("library/items:list", {}));
    expect(clients).toHaveLength(2);
    expect([clients[0].closed, slow.settled]).toEqual([false, false]);
    clients[0].calls[1].resolve({ item1: "https://storage.example/1" });
    await vi.advanceTimersByTimeAsync(0);
    expect(slow.value).toEqual({ item1: "https://storage.example/1" });
    expect([clients[0].closed, clients[0].watchers()]).toEqual([true, 0]);

    // The silent call's answer, late, is dropped; the retry is answered on the new client.
    clients[0].calls[0].resolve({ page: [{ id: "late" }] });
    clients[1].state(true);
    await vi.advanceTimersByTimeAsync(0);
    clients[1].calls[0].resolve({ page: [{ id: "item0000" }] });
    await vi.advanceTimersByTimeAsync(0);
    expect(silent.value).toBeUndefined();
    expect(retried.value).toEqual({ page: [{ id: "item0000" }] });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("bounds a call whose client never settles its token, and the retired client is closed", async () => {
    const { made, clients } = transport(false);
    const waiting = watch(made.query("library/settings:get", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(LIMIT);
    expect((waiting.failure as LibraryError).code).toBe("network");
    // Nothing was sent, and nothing of the client is left.
    expect([clients[0].calls.length, clients[0].closed, vi.getTimerCount()]).toEqual([0, true, 0]);
  });

  it("closes every client at close, the retiring ones too, and settles their calls", async () => {
    const { made, clients } = transport();
    watch(made.query("library/items:list", {}));
    clients[0].state(true);
    await vi.advanceTimersByTimeAsync(10_000);
    const pending = watch(made.query("library/items:counts", {}));
    await vi.advanceTimersByTimeAsync(LIMIT - 10_000);
    const current = watch(made.query("library/items:list", {}));
    expect([clients.length, clients[0].closed]).toEqual([2, false]);

    await made.close?.();
    expect(clients.map((client) => [client.closed, client.watchers()])).toEqual([
      [true, 0],
      [true, 0],
    ]);
    await vi.advanceTimersByTimeAsync(0);
    expect([(pending.failure as LibraryError).code, (current.failure as LibraryError).code]).toEqual(["aborted", "aborted"]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
