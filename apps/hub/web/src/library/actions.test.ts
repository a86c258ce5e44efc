import { describe, expect, it } from "vitest";
import { createPressGuard } from "../ui/press";
import { itemActions, type ActionScreen, type DetailActions, type OwnerOp } from "./actions";
import type { LibraryClient } from "./client";
import { sampleItem } from "./memory-transport";
import type { LibraryItem } from "./types";

/** What the shown items do when a test does not watch them: nothing. */
const quietItems: ActionScreen["items"] = {
  latest: (item) => item,
  patch: () => undefined,
  drop: () => undefined,
  take: () => () => undefined,
  summary: (item, assetUrl) => ({ id: item.id, kind: item.kind, title: item.title, tags: [], imageUrl: null, assetUrl, fontFamily: null, surfaceHex: null }),
};

/** A signed-in screen of the public list over `client`, doing nothing but what `hooks` give. */
function screenOver(client: LibraryClient, hooks: Partial<ActionScreen> = {}): ActionScreen {
  return {
    client,
    signedIn: true,
    scope: "public",
    adultOn: true,
    items: quietItems,
    sequences: { like: new Map(), owner: new Map() },
    presses: createPressGuard(),
    open: () => undefined,
    toggleTag: () => undefined,
    askSignIn: () => undefined,
    notify: () => undefined,
    failed: () => undefined,
    send: () => undefined,
    reloadCounts: () => undefined,
    ...hooks,
  };
}

/** The item actions over a screen and a client that write down what is done to them. */
function owned(outcome: "answers" | "fails", answer?: unknown) {
  const log: string[] = [];
  let last: Promise<unknown> = Promise.resolve();
  const call = (name: string) => (...args: unknown[]) => {
    log.push(`${name} ${JSON.stringify(args)}`);
    last = outcome === "answers" ? Promise.resolve(answer) : Promise.reject(new Error("refused"));
    return last;
  };
  const admin = Object.fromEntries(["publish", "unpublish", "hide", "archive", "remove", "setAdult"].map((name) => [name, call(`admin.${name}`)]));
  const client = { admin, update: call("update") } as unknown as LibraryClient;
  const screen = screenOver(client, {
    items: {
      ...quietItems,
      patch: (id, change) => void log.push(`patch ${id} ${JSON.stringify(change)}`),
      drop: (id) => void log.push(`drop ${id}`),
      take: (item) => {
        log.push(`take ${item.id}`);
        return () => void log.push(`put back ${item.id}`);
      },
    },
    askSignIn: (reason) => void log.push(`sign in ${reason}`),
    notify: (notice) => void log.push(`notice ${notice.title}`),
    failed: (title) => void log.push(`failed ${title}`),
    send: (message) => void log.push(`send ${message.type}`),
    reloadCounts: () => void log.push("counts"),
  });
  return {
    log,
    actions: itemActions(screen),
    /** Waits until the backend call has answered and the action has taken the answer. */
    settled: () => last.then(() => undefined, () => undefined),
  };
}

describe("owner operations", () => {
  const sun = (fields: Partial<LibraryItem> = {}) => sampleItem({ id: "i1", title: "Sun", ...fields });
  // [operation, item, at once, after an answer, after a failure]
  const cases: Array<[OwnerOp, LibraryItem, string[], string[], string[]]> = [
    [{ type: "publish" }, sun({ visibility: "private" }), ['patch i1 {"visibility":"public"}', 'admin.publish ["i1"]'], ["notice Published “Sun”", "counts"], ['patch i1 {"visibility":"private","adult":[]}', "failed Owner controls"]],
    [{ type: "unpublish" }, sun(), ["take i1", 'admin.unpublish ["i1"]'], ["notice Unpublished “Sun”", "counts"], ["put back i1", "failed Owner controls"]],
    [{ type: "hide" }, sun(), ["take i1", 'admin.hide ["i1"]'], ["notice Hid “Sun”", "counts"], ["put back i1", "failed Owner controls"]],
    [{ type: "archive" }, sun(), ["take i1", 'admin.archive ["i1"]'], ["notice Archived “Sun”", "counts"], ["put back i1", "failed Owner controls"]],
    [{ type: "remove" }, sun(), ["take i1", 'admin.remove ["i1"]'], ["notice Removed “Sun”", "counts"], ["put back i1", "failed Owner controls"]],
    [
      { type: "adult", adult: ["drugs"] },
      sun({ adult: ["sexual"] }),
      ['patch i1 {"adult":["drugs"]}', 'admin.setAdult ["i1",["drugs"]]'],
      ['patch i1 {"adult":["drugs","politics"]}', "counts"],
      ['patch i1 {"visibility":"public","adult":["sexual"]}', "failed Owner controls"],
    ],
    [
      { type: "adult", adult: [] },
      sun({ visibility: "private", adult: ["drugs"] }),
      ['patch i1 {"adult":[]}', 'update [{"id":"i1","adult":[]}]'],
      ['patch i1 {"adult":["drugs","politics"]}', "counts"],
      ['patch i1 {"visibility":"private","adult":["drugs"]}', "failed Owner controls"],
    ],
  ];

  it("changes the item at once, calls the backend, and tells of the answer or rolls back", async () => {
    for (const [op, item, atOnce, answered, failed] of cases) {
      for (const [outcome, after] of [
        ["answers", answered],
        ["fails", failed],
      ] as const) {
        const run = owned(outcome, { ...item, adult: ["drugs", "politics"] });
        run.actions.owner(item, op);
        expect(run.log, `${op.type} ${item.visibility} at once`).toEqual(atOnce);
        await run.settled();
        expect(run.log.slice(atOnce.length), `${op.type} ${item.visibility} ${outcome}`).toEqual(after);
      }
    }
  });

  it("hands Kindred Scan to the screen without calling the backend", () => {
    const run = owned("answers");
    run.actions.owner(sun(), { type: "kindred-scan" });
    expect(run.log).toEqual(["send stacklore:kindred-scan"]);
  });
});

describe("presses of the actions that start work", () => {
  /** Item actions over a client whose every call waits until the test settles it. */
  function held() {
    const calls: string[] = [];
    const waiting: Array<() => void> = [];
    const call = (name: string) => (...args: unknown[]) => {
      calls.push(`${name} ${String(args[0] && typeof args[0] === "object" ? JSON.stringify(args[0]) : args[0])}`);
      return new Promise((resolve) => waiting.push(() => resolve(name === "downloadUrl" ? { url: "https://storage.test/file.png" } : null)));
    };
    const client = {
      download: call("download"),
      downloadUrl: call("downloadUrl"),
      restore: call("restore"),
      purge: call("purge"),
      copyToPrivate: call("copyToPrivate"),
      trash: call("trash"),
      update: call("update"),
      tags: { suggest: call("suggest") },
      groups: { setItem: call("setItem") },
    } as unknown as LibraryClient;
    const screen = screenOver(client, {
      // The hand-off settles when the test settles it.
      send: (message) =>
        new Promise<void>((resolve) => {
          calls.push(message.type === "stacklore:action" ? `${message.type} ${message.label} ${message.item.id}` : message.type);
          waiting.push(resolve);
        }),
    });
    const settleAll = async () => {
      // A hand-off follows its address call: settle until nothing waits.
      while (waiting.length > 0) {
        for (const settle of waiting.splice(0)) settle();
        await new Promise<void>((resolve) => setTimeout(resolve, 0));
      }
    };
    return { calls, actions: itemActions(screen), settleAll };
  }

  const sun = sampleItem({ id: "i1", title: "Sun", visibility: "public", mine: false });
  const moon = sampleItem({ id: "i2", title: "Moon", visibility: "public", mine: false });
  const open = { event: "openInLumetto", label: "Open in Lumetto", primary: true } as const;
  const layout = { event: "openInLumetto", label: "Add as layout", primary: false } as const;
  // [action, how it is pressed on an item, what one press does]
  const cases: Array<[string, (actions: DetailActions, item: LibraryItem) => unknown, (id: string) => string[]]> = [
    ["download", (actions, item) => actions.download(item), (id) => [`download ${id}`]],
    ["open in Lumetto", (actions, item) => actions.bridge(item, open), (id) => [`downloadUrl ${id}`, `stacklore:action Open in Lumetto ${id}`]],
    ["restore", (actions, item) => actions.restore(item), (id) => [`restore ${id}`]],
    ["delete", (actions, item) => actions.purge(item), (id) => [`purge ${id}`]],
    ["copy to My items", (actions, item) => actions.copyToPrivate(item), (id) => [`copyToPrivate ${id}`]],
    ["trash", (actions, item) => actions.trash(item), (id) => [`trash ${id}`]],
    ["suggest", (actions, item) => actions.addTags(item, ["sea"]), (id) => [`suggest {"id":"${id}","tag":"sea"}`]],
    ["add to group", (actions, item) => actions.addToGroup(item, "g1"), (id) => [`setItem {"groupId":"g1","itemId":"${id}","member":true}`]],
  ];

  it("run once until their work settles, and again after; another item's at once", async () => {
    for (const [name, press, done] of cases) {
      const run = held();
      press(run.actions, sun);
      press(run.actions, sun);
      press(run.actions, moon);
      // The address call of a hand-off comes first, the hand-off once it has answered.
      await run.settleAll();
      expect(run.calls, name).toEqual([done("i1")[0], done("i2")[0], ...done("i1").slice(1), ...done("i2").slice(1)]);
      press(run.actions, sun);
      await run.settleAll();
      expect(run.calls.slice(done("i1").length * 2), `${name} again`).toEqual(done("i1"));
    }
  });

  it("keep another action of the same item apart", async () => {
    const run = held();
    run.actions.bridge(sun, open);
    run.actions.bridge(sun, layout);
    run.actions.download(sun);
    run.actions.addToGroup(sun, "g1");
    run.actions.addToGroup(sun, "g2");
    expect(run.calls).toEqual(["downloadUrl i1", "downloadUrl i1", "download i1", 'setItem {"groupId":"g1","itemId":"i1","member":true}', 'setItem {"groupId":"g2","itemId":"i1","member":true}']);
    await run.settleAll();
  });

  it("answer whether a press added the tags", async () => {
    const run = held();
    const first = run.actions.addTags(sun, ["sea"]);
    const second = run.actions.addTags(sun, ["sea"]);
    await run.settleAll();
    expect([await first, await second]).toEqual([true, false]);
  });
});
