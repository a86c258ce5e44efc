import { describe, expect, it } from "vitest";
import { itemActions, type ActionScreen, type OwnerOp } from "./actions";
import type { LibraryClient } from "./client";
import { sampleItem } from "./memory-transport";
import type { LibraryItem } from "./types";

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
  const screen: ActionScreen = {
    client,
    signedIn: true,
    scope: "public",
    adultOn: true,
    items: {
      latest: (item) => item,
      patch: (id, change) => void log.push(`patch ${id} ${JSON.stringify(change)}`),
      drop: (id) => void log.push(`drop ${id}`),
      take: (item) => {
        log.push(`take ${item.id}`);
        return () => void log.push(`put back ${item.id}`);
      },
      summary: (item) => ({ id: item.id, kind: item.kind, title: item.title, tags: [], imageUrl: null, assetUrl: null, fontFamily: null, surfaceHex: null }),
    },
    sequences: { like: new Map(), owner: new Map() },
    open: () => undefined,
    toggleTag: () => undefined,
    askSignIn: (reason) => void log.push(`sign in ${reason}`),
    notify: (notice) => void log.push(`notice ${notice.title}`),
    failed: (title) => void log.push(`failed ${title}`),
    send: (message) => void log.push(`send ${message.type}`),
    reloadCounts: () => void log.push("counts"),
  };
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
