import { describe, expect, it, vi } from "vitest";
import { recordingLog } from "../lib/log-recorder";
import type { ClientStart, CrashClient } from "./client";
import { filterBreadcrumb, filterEvent } from "./hooks";
import { currentReporter, environmentOf, releaseOf, startCrashReporter, startNativeTelemetrySync } from "./reporter";
import { scrubText, scrubValue } from "./scrub";

describe("text scrubbing", () => {
  it.each([
    ["Authorization: Bearer abc.DEF-123_~+/=", "Authorization: Bearer [redacted]"],
    ["auth basic dXNlcjpwYXNz and more", "auth basic [redacted] and more"],
    ["token eyJhbGciOi.eyJzdWIiOjE.sig-nature_x here", "token [jwt] here"],
    ["https://x.io/cb?code=abc&state=xyz&keep=1#access_token=t0k", "https://x.io/cb?code=[redacted]&state=[redacted]&keep=1#access_token=[redacted]"],
    ["https://b.s3.io/o?X-Amz-Signature=ff00&x-amz-credential=a%2Fb&v=2", "https://b.s3.io/o?X-Amz-Signature=[redacted]&x-amz-credential=[redacted]&v=2"],
    ["?keyword=1&key=2", "?keyword=1&key=[redacted]"],
    ["mail ann.o'neil+x@mail.example.org now", "mail ann.o'[email] now"],
    ["nothing to hide", "nothing to hide"],
  ])("%s", (text, scrubbed) => {
    expect(scrubText(text)).toBe(scrubbed);
  });
});

describe("value scrubbing", () => {
  it("redacts sensitive fields and scrubs texts at every depth", () => {
    let deep: Record<string, unknown> = { email: "x@y.io", note: "mail x@y.io", token: 5 };
    for (let i = 0; i < 12; i++) deep = { level: deep, list: [deep.note] };
    const scrubbed = scrubValue({ Cookie: "a=b", nested: { EMAIL: "a@b.cd", ok: 1, flag: true, none: null }, deep }) as Record<string, unknown>;
    expect(scrubbed.Cookie).toBe("[redacted]");
    expect(scrubbed.nested).toEqual({ EMAIL: "[redacted]", ok: 1, flag: true, none: null });
    expect(JSON.stringify(scrubbed)).not.toMatch(/@/);
    let inner = scrubbed.deep as Record<string, unknown>;
    while (inner.level) inner = inner.level as Record<string, unknown>;
    expect(inner).toEqual({ email: "[redacted]", note: "mail [email]", token: "[redacted]" });
  });

  it("ends at cycles", () => {
    const loop: Record<string, unknown> = { name: "a@b.cd" };
    loop.self = loop;
    loop.list = [loop];
    expect(scrubValue(loop)).toEqual({ name: "[email]", self: "[cycle]", list: ["[cycle]"] });
  });
});

describe("report hooks", () => {
  it("drops the page's command calls and scrubs other breadcrumbs", () => {
    for (const url of ["ipc://localhost/hub_log", "http://ipc.localhost/auth_access_token", "tessary://localhost/ipc/file_read", "/ipc/hub_info"]) {
      expect(filterBreadcrumb({ category: "fetch", data: { url, method: "POST" } })).toBeNull();
    }
    expect(filterBreadcrumb({ category: "console", message: "Bearer abc", data: { arguments: ["me@x.io"], session: "s" } })).toEqual({
      category: "console",
      message: "Bearer [redacted]",
      data: { arguments: ["[email]"], session: "[redacted]" },
    });
    expect(filterBreadcrumb({ category: "fetch", data: { url: "https://x.convex.cloud/api/query?token=abc" } })).toEqual({
      category: "fetch",
      data: { url: "https://x.convex.cloud/api/query?token=[redacted]" },
    });
  });

  it("keeps only the user id and scrubs the event", () => {
    const event = {
      message: "failed for a@b.cd",
      server_name: "host",
      user: { id: 42, email: "a@b.cd", ip_address: "1.2.3.4" },
      request: { url: "https://x/?code=1", cookies: { a: "b" }, data: "body", headers: { "User-Agent": "UA", Authorization: "Bearer x" } },
      exception: { values: [{ type: "Error", value: "Bearer abc failed", stacktrace: { frames: [{ filename: "/assets/x.js" }] } }] },
      breadcrumbs: [{ category: "fetch", data: { url: "tessary://localhost/ipc/auth_access_token" } }, { message: "x@y.io" }],
      extra: { password: "p" },
      contexts: { react: { componentStack: "in a@b.cd" } },
      tags: { toolId: "lumetto" },
    };
    expect(filterEvent(event, true)).toEqual({
      message: "failed for [email]",
      user: { id: "42" },
      request: { url: "https://x/?code=[redacted]", headers: { "User-Agent": "UA" } },
      exception: { values: [{ type: "Error", value: "Bearer [redacted] failed", stacktrace: { frames: [{ filename: "/assets/x.js" }] } }] },
      breadcrumbs: [{ message: "[email]" }],
      extra: { password: "[redacted]" },
      contexts: { react: { componentStack: "in [email]" } },
      tags: { toolId: "lumetto" },
    });
    expect(filterEvent({ user: { email: "a@b.cd" } }, true)).toEqual({});
    expect(filterEvent({ message: "x" }, false)).toBeNull();
  });
});

describe("crash reporter", () => {
  function fakeClient() {
    const starts: ClientStart[] = [];
    const users: Array<string | null> = [];
    const captured: Array<[unknown, string, string | undefined]> = [];
    let loads = 0;
    let failNext = false;
    const loadClient = async () => {
      loads++;
      if (failNext) {
        failNext = false;
        throw new Error("chunk failed");
      }
      return {
        startClient: (start: ClientStart): CrashClient => {
          starts.push(start);
          return { setUser: (id) => users.push(id), captureException: (e, t, s) => captured.push([e, t, s]) };
        },
      };
    };
    return { loadClient, starts, users, captured, loads: () => loads, failOnce: () => (failNext = true) };
  }

  function switchable(on: boolean) {
    const listeners = new Set<() => void>();
    return {
      enabled: () => on,
      subscribe: (listener: () => void) => (listeners.add(listener), () => listeners.delete(listener)),
      set(value: boolean) {
        on = value;
        for (const listener of listeners) listener();
      },
    };
  }

  it.each([
    ["0.1.7", "stable", "tessary@0.1.7+stable", "production"],
    ["0.1.7", "dev", "tessary@0.1.7+dev", "dev"],
    ["unknown", "unknown", "tessary@unknown+unknown", "unknown"],
    ["1.0.0", "", "tessary@1.0.0+unknown", "unknown"],
  ])("version %s on channel %j reports %s in %s", (version, channel, release, environment) => {
    expect([releaseOf(version, channel), environmentOf(channel)]).toEqual([release, environment]);
  });

  it("stays quiet without an address", () => {
    const { log, names } = recordingLog();
    const reporter = startCrashReporter({ dsn: "  ", version: "1", channel: "stable", enabled: () => true, subscribe: () => () => undefined, log });
    expect(reporter.started()).toBe(false);
    expect(currentReporter()).toBe(reporter);
    expect(names()).toEqual(["crash reports off: this build has no Sentry DSN"]);
  });

  it("starts when the switch turns on, retries after a failed load, and sends the test event", async () => {
    const { log, records } = recordingLog();
    const client = fakeClient();
    const telemetry = switchable(false);
    const reporter = startCrashReporter({ dsn: "https://k@o1.ingest.sentry.io/1", version: "0.1.7", channel: "stable", log, testEvent: " m1 ", loadClient: client.loadClient, ...telemetry });
    reporter.setUser("u1");
    expect(client.loads()).toBe(0);
    client.failOnce();
    telemetry.set(true);
    await vi.waitFor(() => expect(records.map((r) => r.name)).toContain("crash reports could not start"));
    expect(reporter.started()).toBe(false);
    telemetry.set(true);
    await vi.waitFor(() => expect(records.map((r) => r.name)).toContain("crash reports: test event sent"));
    expect(reporter.started()).toBe(true);
    expect(client.starts[0]).toMatchObject({ dsn: "https://k@o1.ingest.sentry.io/1", release: "tessary@0.1.7+stable", environment: "production" });
    expect(client.users).toEqual(["u1"]);
    expect(client.captured.map(([e, t]) => [(e as Error).message, t])).toEqual([["sentry test event m1", "sentry-test"]]);
    expect(records.map((r) => r.name)).toEqual([
      "crash reports off: the hub.telemetry switch is off",
      "crash reports could not start",
      "crash reports on",
      "crash reports: test event sent",
    ]);

    telemetry.set(false);
    reporter.captureToolError("lumetto", new Error("x"));
    expect(client.captured).toHaveLength(1);
    expect(client.starts[0]!.beforeSend({ message: "x" })).toBeNull();
    reporter.dispose();
    expect(currentReporter().started()).toBe(false);
  });

  it("keeps the native switch in step and sends again after a failure", async () => {
    const { log, names } = recordingLog();
    const telemetry = switchable(true);
    const sent: boolean[] = [];
    let fail = true;
    startNativeTelemetrySync({
      ...telemetry,
      log,
      send: async (enabled) => {
        sent.push(enabled);
        if (fail) throw "native refused";
      },
    });
    await vi.waitFor(() => expect(names()).toEqual(["native crash-report switch could not be set"]));
    fail = false;
    telemetry.set(true);
    telemetry.set(true);
    telemetry.set(false);
    await vi.waitFor(() => expect(sent).toEqual([true, true, false]));
    expect(names()).toEqual(["native crash-report switch could not be set"]);
  });
});
