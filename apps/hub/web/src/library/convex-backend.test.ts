// The library client over the backend's own client (its Node build) against the fakes program's
// deployment: the sync protocol as the pinned client speaks it, the backend's codes as the
// library's errors, tokens and their renewals, the identity every call carries across changes of
// account, the bound on waiting for a connection, and a deployment that misbehaves while connected.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createLibraryClient, type LibraryClient } from "./client";
import { createConvexTransport, type ConvexTransportOptions, type SocketClass } from "./convex-transport";
import { ACCOUNT_UNREACHABLE, LibraryError, toLibraryError } from "./errors";
import type { LibraryTransport } from "./transport";

const FAKES = resolve(import.meta.dirname, "../../../../../testing/fakes/fakes.py");
// The sockets of the backend's client in Node (the page uses its own WebSocket).
const { WebSocket: NodeSocket } = createRequire(import.meta.url)("ws") as { WebSocket: SocketClass };

let fakes: ChildProcessWithoutNullStreams;
let base = "";
let state = "";
const transports: LibraryTransport[] = [];

/** Waits until `condition` holds, asking again every 20 ms, for at most 5 s. */
async function until(condition: () => Promise<boolean>) {
  for (const started = Date.now(); !(await condition()); ) {
    if (Date.now() - started > 5_000) throw new Error("the condition never held");
    await new Promise((wake) => setTimeout(wake, 20));
  }
}

async function records(kind: string): Promise<unknown[]> {
  return (await fetch(`${base}/_fake/records?kind=${kind}`)).json();
}

async function control(name: string, value: object) {
  const answer = await fetch(`${base}/_fake/${name}`, { method: "POST", body: JSON.stringify(value) });
  if (!answer.ok) throw new Error(`control ${name}: ${answer.status}`);
  return answer.json();
}

/** An access token that the fake account service made for a user (the default one unless told). */
async function accessToken(user = "user-1"): Promise<string> {
  await control("state", { service: "account", add_session: { token: `session-${user}`, userId: user } });
  const answer = await fetch(`${base}/client/auth/convex/token`, { headers: { Authorization: `Bearer session-${user}` } });
  return ((await answer.json()) as { token: string }).token;
}

function library(getToken: () => Promise<string | null>, options: ConvexTransportOptions = {}, identity?: () => string | null): LibraryClient {
  const transport = createConvexTransport({ convexUrl: base, getToken, identity }, { socket: NodeSocket, ...options });
  transports.push(transport);
  return createLibraryClient({ transport });
}

async function failure(call: Promise<unknown>): Promise<LibraryError> {
  const failed = await call.then(
    () => null,
    (error: unknown) => error,
  );
  expect(failed).toBeInstanceOf(LibraryError);
  return failed as LibraryError;
}

beforeAll(async () => {
  state = mkdtempSync(join(tmpdir(), "tessary-deployment-"));
  fakes = spawn("python3", [FAKES, "--http", "--state", state, "--services", "account,storage,deployment"]);
  const ready = await new Promise<string>((resolve, reject) => {
    createInterface({ input: fakes.stdout }).once("line", resolve);
    fakes.once("exit", (code) => reject(new Error(`the fakes ended with ${code}`)));
  });
  base = (JSON.parse(ready) as { base: string }).base;
}, 30_000);

afterAll(async () => {
  await Promise.all(transports.map((transport) => transport.close?.()));
  fakes?.kill();
  rmSync(state, { recursive: true, force: true });
});

beforeEach(async () => {
  await control("reset", {});
});

// No client of a test is left to reach the deployment in the next one.
afterEach(async () => {
  await Promise.all(transports.splice(0).map((transport) => transport.close?.()));
});

describe("the library against the backend's deployment", () => {
  it("pages, searches and keeps a like, as the signed-in user", async () => {
    const client = library(accessToken);
    const first = await client.list({ scope: "public", sort: "newest", numItems: 60 });
    expect(first.page).toHaveLength(60);
    expect(first.page[0].id).toBe("item0000");
    const second = await client.list({ scope: "public", sort: "newest", numItems: 60, cursor: first.continueCursor });
    expect(second.page[0].id).toBe("item0060");
    const found = await client.search({ scope: "public", query: "coffee", kind: "print" });
    expect(found.page.length).toBeGreaterThan(0);
    expect(found.page.every((item) => item.kind === "print")).toBe(true);

    // The mutation's answer counts once a transition has reached its commit: a read right after
    // it sees the like.
    expect(await client.like("item0005", true)).toEqual({ liked: true });
    expect(await client.get("item0005")).toMatchObject({ likedByMe: true, mine: false });
    expect(await client.settings.get()).toEqual({ adult: false, admin: false });
  });

  it("turns the backend's codes and an unknown function into the library's errors", async () => {
    const client = library(async () => null);
    await control("state", { service: "deployment", knobs: { "library/items:counts": { error: { code: "quota_items" }, times: 1 } } });
    const full = await failure(client.counts("public"));
    expect([full.code, full.message]).toEqual(["quota", "Your library is full."]);

    // Signed out, what needs a user is refused as unauthenticated.
    expect((await failure(client.like("item0001", true))).code).toBe("unauthenticated");
    const missing = await transports.at(-1)!.query("library/items:nothing", {}).catch((error: unknown) => toLibraryError(error));
    expect(missing).toMatchObject({ code: "unknown", message: "Something went wrong." });
  });

  // The backend's client keeps a query's last result until it next hears from the deployment, and
  // would answer the same query asked meanwhile with it: "Try again" right after a failure.
  it.each([
    { what: "a backend error", knobs: { error: { code: "quota_items" } }, code: "quota" },
    { what: "an answer that is no page", knobs: { answer: null }, code: "unknown" },
  ])("asks the deployment again for a query asked at once after $what", async ({ knobs, code }) => {
    const client = library(async () => null);
    const request = { scope: "public", sort: "newest", numItems: 60 } as const;
    await control("state", { service: "deployment", knobs: { "library/items:list": { ...knobs, times: 1 } } });
    expect((await failure(client.list(request))).code).toBe(code);
    expect((await client.list(request)).page[0].id).toBe("item0000");
    const calls = (await records("deployment-calls")) as Array<{ path: string }>;
    expect(calls.filter((call) => call.path === "library/items:list")).toHaveLength(2);
  });

  it("reads as nobody with a token the account service did not make", async () => {
    const client = library(async () => "a.b.c");
    expect((await client.list({ scope: "public", sort: "name", numItems: 1 })).page).toHaveLength(1);
    expect((await failure(client.settings.get())).code).toBe("unauthenticated");
  });

  it("reads as the user after overlapping refreshes of the token end signed in", async () => {
    const token = await accessToken();
    const pause = (ms: number) => new Promise((wake) => setTimeout(wake, ms));
    for (let round = 0; round < 30; round++) {
      let signedIn = false;
      // The token comes a moment later, as the hub's command answers it; "none" a little sooner.
      const client = library(async () => (signedIn ? (await pause((round * 7) % 20), token) : (await pause(round % 5), null)));
      await client.counts("public");
      // Signed in, out and in again, faster than the backend answers.
      signedIn = true;
      client.refreshAuth();
      await pause((round * 5) % 10);
      signedIn = false;
      client.refreshAuth();
      await pause((round * 3) % 10);
      signedIn = true;
      client.refreshAuth();
      expect(await client.settings.get(), `round ${round}`).toEqual({ adult: false, admin: false });
      await client.close();
    }
    // Thirty connections, one after another: 3-5 s on a quiet machine, more on a busy one.
  }, 30_000);

  it("carries the user of the moment: none after a sign-out, the new one after a sign-in, and a call's own for a call sent before", async () => {
    const tokens: Record<string, string> = { "user-1": await accessToken("user-1"), "user-2": await accessToken("user-2") };
    await control("state", { service: "deployment", user: { id: "user-1", admin: true } });
    // The session as the page knows it: who is signed in, and that user's token.
    let who: string | null = "user-1";
    const client = library(async () => (who ? tokens[who] : null), {}, () => who);
    const connections = async () => ((await control("state", { service: "deployment" })) as { connections: number }).connections;
    let seen = 0;
    /** The users that the calls made since the last look carried, by path. */
    const carried = async () => {
      const calls = (await records("deployment-calls")) as Array<{ path: string; user: string | null }>;
      const since = calls.slice(seen).map((call) => [call.path, call.user]);
      seen = calls.length;
      return since;
    };
    const browse = async () => {
      await client.counts("public");
      await client.topTags({ scope: "public" });
      await client.list({ scope: "public", sort: "newest", numItems: 2 });
      await client.previewUrls(["item0001"]);
    };
    const paths = ["library/items:counts", "library/tags:top", "library/items:list", "library/files:previewUrls"];
    const as = (user: string | null) => paths.map((path) => [path, user]);

    await browse();
    expect(await carried()).toEqual(as("user-1"));

    // A call that takes a while, sent as the user, then a sign-out while it runs: it is answered
    // for the user it was sent as; what comes after carries nobody, on a connection of its own.
    await control("state", { service: "deployment", knobs: { "library/settings:get": { delay_ms: 400, times: 1 } } });
    const slow = client.settings.get();
    await until(async () => (await records("deployment-calls")).length > seen);
    who = null;
    client.refreshAuth();
    await browse();
    expect(await slow).toEqual({ adult: false, admin: true });
    expect(await carried()).toEqual([["library/settings:get", "user-1"], ...as(null)]);
    expect((await failure(client.settings.get())).code).toBe("unauthenticated");
    await carried();
    await until(async () => (await connections()) === 1);

    // Signed in again: the user's again.
    who = "user-1";
    client.refreshAuth();
    await browse();
    expect(await carried()).toEqual(as("user-1"));

    // Another user, without the client being told first (the account changed between two
    // calls): that user's all the same. Then the session refused, so signed out, likewise. (The
    // preview address kept from before is the client's to forget once told, as the screen does.)
    const uncached = paths.slice(0, 3);
    who = "user-2";
    await browse();
    expect(await carried()).toEqual(uncached.map((path) => [path, "user-2"]));
    who = null;
    await browse();
    expect(await carried()).toEqual(uncached.map((path) => [path, null]));
    await until(async () => (await connections()) === 1);
  }, 30_000);

  // The hub's session as the page sees it: the access token asked of the account service each time
  // (short-lived tokens are never served from the hub's cache). A refused request signs the page
  // out before its answer comes (none: no user), as the hub tells its state before it answers the
  // command; any other failure leaves the user signed in, and the token is one that could not be had.
  function hubSession(user: string) {
    const session = { who: user as string | null, asked: 0, failed: 0 };
    const getToken = async () => {
      if (!session.who) return null;
      session.asked += 1;
      const answer = await fetch(`${base}/client/auth/convex/token`, { headers: { Authorization: `Bearer session-${user}` } }).catch(() => null);
      if (answer?.status === 401) session.who = null;
      if (!answer?.ok) {
        session.failed += 1;
        if (!session.who) return null;
        throw new Error(answer ? `The account service answered HTTP ${answer.status}.` : "Could not reach the account service.");
      }
      return ((await answer.json()) as { token: string }).token;
    };
    return { session, getToken, identity: () => session.who };
  }

  // The account service goes down while the user works, and comes back: the renewal, then every
  // token asked for meanwhile, fails; nothing goes out as nobody in the user's place.
  it("sends a signed-in user's calls as the user or not at all while the account cannot give a token", async () => {
    const TOKEN = "/client/auth/convex/token";
    await control("state", { service: "account", access_ttl_s: 11, add_session: { token: "session-user-1", userId: "user-1" } });
    const hub = hubSession("user-1");
    const client = library(hub.getToken, {}, hub.identity);
    expect(await client.settings.get()).toEqual({ adult: false, admin: false });
    const before = ((await records("deployment-calls")) as unknown[]).length;

    await control("knobs", { path: TOKEN, status: 500 });
    await until(async () => hub.session.failed >= 1);
    for (const attempt of [client.like("item0001", true), client.copyToPrivate("item0002"), client.counts("private")]) {
      const failed = await failure(attempt);
      expect([failed.code, failed.message]).toEqual(["network", ACCOUNT_UNREACHABLE]);
    }
    expect(hub.session.who).toBe("user-1");

    await control("knobs", { path: TOKEN });
    expect(await client.like("item0001", true)).toEqual({ liked: true });
    const calls = ((await records("deployment-calls")) as Array<{ path: string; user: string | null }>).slice(before);
    expect(calls.map((call) => [call.path, call.user])).toEqual([["library/likes:set", "user-1"]]);
  }, 30_000);

  // The backend's client renews the token 10 s before it expires: every second with tokens of 11 s.
  // A renewal is held at the account service while a copy is sent, then answered with the fault.
  it.each([
    { what: "the account refuses the session", fault: { service: "account", end_sessions: true }, knobs: {}, signedOut: true },
    { what: "the account fails otherwise", fault: null, knobs: { status: 500 }, signedOut: false },
  ])("answers a copy sent before a renewal of the token fails, for the user it was sent as, when $what", async ({ fault, knobs, signedOut }) => {
    const TOKEN = "/client/auth/convex/token";
    const requests = async () => ((await (await fetch(`${base}/_fake/requests`)).json()) as Record<string, number>)[TOKEN] ?? 0;
    await control("state", { service: "account", access_ttl_s: 11, add_session: { token: "session-user-1", userId: "user-1" } });
    const hub = hubSession("user-1");
    const client = library(hub.getToken, {}, hub.identity);
    const work = client.forAccount();
    const { items } = (await control("state", { service: "deployment" })) as { items: number };
    expect(await client.settings.get()).toEqual({ adult: false, admin: false });
    // Renewals of the token for the same user keep the one connection.
    await until(async () => hub.session.asked >= 3);
    expect(await client.counts("public")).toMatchObject({ total: expect.any(Number) });
    expect(((await records("deployment-connects")) as unknown[]).length).toBe(1);

    // The next renewal waits, a copy that takes a while is sent, and the renewal fails while it runs.
    if (fault) await control("state", fault);
    const asked = await requests();
    await control("knobs", { path: TOKEN, hold: true, times: 1, ...knobs });
    await until(async () => (await requests()) > asked);
    await control("state", { service: "deployment", knobs: { "library/items:copyToPrivate": { delay_ms: 1_500, times: 1 } } });
    let copied = false;
    const copy = client.copyToPrivate("item0005");
    copy.then(() => (copied = true), () => undefined);
    await until(async () => ((await records("deployment-calls")) as Array<{ path: string }>).some((call) => call.path === "library/items:copyToPrivate"));
    await control("release", { path: TOKEN });
    await until(async () => hub.session.failed === 1);
    expect([copied, hub.session.who]).toEqual([false, signedOut ? null : "user-1"]);
    await copy;

    // Made once, as the user who sent it.
    const calls = (await records("deployment-calls")) as Array<{ path: string; user: string | null }>;
    expect(calls.filter((call) => call.path === "library/items:copyToPrivate").map((call) => call.user)).toEqual(["user-1"]);
    expect(((await control("state", { service: "deployment" })) as { items: number }).items).toBe(items + 1);
    // Signed out, the user's work goes no further and nothing else carries the user; otherwise it
    // goes on as the user, on a connection that asked for the token again.
    const after = calls.length;
    if (signedOut) expect((await failure(work.like("item0001", true))).code).toBe("aborted");
    else expect(await work.like("item0001", true)).toEqual({ liked: true });
    await client.counts("public");
    const later = ((await records("deployment-calls")) as Array<{ path: string; user: string | null }>).slice(after);
    expect(later.map((call) => [call.path, call.user])).toEqual([
      ...(signedOut ? [] : [["library/likes:set", "user-1"]]),
      ["library/items:counts", signedOut ? null : "user-1"],
    ]);
  }, 30_000);

  it("fails calls as network while the deployment cannot be reached, and answers once it can", async () => {
    const client = library(async () => null, { noConnectionLimitMs: 1_000 });
    // Connected by another query than the one asked offline: the backend's client answers a
    // query it still holds from its own store, without the deployment.
    await client.features();
    await control("state", { service: "deployment", offline: true });
    const unreachable = await failure(client.counts("public"));
    expect([unreachable.code, unreachable.message]).toEqual(["network", "The library could not be reached."]);
    await control("state", { service: "deployment", offline: false });
    expect((await client.counts("public")).total).toBeGreaterThan(0);
  });

  // A fault of the deployment's answer to one function, while its connection stays up.
  const faults = [
    { fault: "malformed", breaks: true },
    { fault: "version_gap", breaks: true },
    { fault: "unknown_type", breaks: true },
    { fault: "unanswered", breaks: false },
  ];
  it.each(faults)("fails a call as network when the deployment's answer is $fault, and answers as the user once it behaves", async ({ fault, breaks }) => {
    const connections = async () => ((await control("state", { service: "deployment" })) as { connections: number }).connections;
    await until(async () => (await connections()) === 0);
    const callLimitMs = 2_000;
    const client = library(accessToken, { callLimitMs });
    expect(await client.settings.get()).toEqual({ adult: false, admin: false });

    await control("state", { service: "deployment", knobs: { "library/items:counts": { [fault]: true } } });
    const started = performance.now();
    const failed = await failure(client.counts("public"));
    const waited = performance.now() - started;
    expect([failed.code, failed.message]).toEqual(["network", "The library could not be reached."]);
    // A client that broke is given up at once; a call without an answer waits out its limit.
    if (breaks) expect(waited).toBeLessThan(callLimitMs);
    else expect(waited).toBeGreaterThanOrEqual(callLimitMs - 50);
    // The given-up client has closed its socket.
    await until(async () => (await connections()) === 0);

    // While the fault holds, trying again fails the same way; once it is off, a new client
    // answers, signed in as the user.
    if (breaks) expect((await failure(client.counts("public"))).code).toBe("network");
    await control("state", { service: "deployment", knobs: { "library/items:counts": {} } });
    expect((await client.counts("public")).total).toBeGreaterThan(0);
    expect(await client.settings.get()).toEqual({ adult: false, admin: false });
    const connects = (await records("deployment-connects")) as Array<{ authenticated: boolean }>;
    expect(connects.map((connect) => connect.authenticated)).toEqual(breaks ? [true, true, true] : [true, true]);
    expect(await connections()).toBe(1);
  }, 30_000);
});
