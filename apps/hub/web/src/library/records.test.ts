import { describe, expect, it } from "vitest";
import { sampleItem } from "./memory-transport";
import {
  Reading,
  readAddress,
  readCollection,
  readCounts,
  readGroup,
  readImport,
  readItem,
  readPage,
  readSettings,
  readSuggestion,
  readTicket,
  readTopTags,
  webAddress,
} from "./records";
import type { LibraryItem } from "./types";
import { fileFact, formatDate, kindBadge } from "./vocabulary";

const good = sampleItem({ id: "a", kind: "template", width: 1200, height: 900, fontFamily: "Sans" });

/** The good item with some fields replaced (undefined: the field left out). */
function withFields(fields: Record<string, unknown>): Record<string, unknown> {
  const record: Record<string, unknown> = { ...good };
  for (const [name, value] of Object.entries(fields)) {
    if (value === undefined) delete record[name];
    else record[name] = value;
  }
  return record;
}

function read(value: unknown): { item: LibraryItem | null; reading: Reading } {
  const reading = new Reading();
  return { item: readItem(value, reading), reading };
}

describe("reading an item", () => {
  it("keeps a good item as it is, and reports nothing", () => {
    const { item, reading } = read(good);
    expect(item).toEqual(good);
    expect(reading.clean).toBe(true);
  });

  // [what, the record's changed fields, what the item then shows, the fields reported]
  const cases: Array<[string, Record<string, unknown>, Partial<Record<keyof LibraryItem, unknown>>, string[]]> = [
    ["adult missing", { adult: undefined }, { adult: [] }, ["adult"]],
    ["adult null", { adult: null }, { adult: [] }, ["adult"]],
    ["adult a text", { adult: "drugs" }, { adult: [] }, ["adult"]],
    ["adult with a number among its texts", { adult: ["drugs", 3] }, { adult: ["drugs"] }, ["adult"]],
    ["tags missing", { tags: undefined }, { tags: [] }, ["tags"]],
    ["tags a text", { tags: "retro,sun" }, { tags: [] }, ["tags"]],
    ["tags repeated and mixed", { tags: ["sun", null, "sun", { tag: "x" }, "sea"] }, { tags: ["sun", "sea"] }, ["tags"]],
    ["lines a text", { kind: "phrase", lines: "one\ntwo" }, { lines: undefined }, ["lines"]],
    ["lines with non-texts", { kind: "phrase", lines: ["one", 2, null] }, { lines: ["one"] }, ["lines"]],
    ["createdAt a text", { createdAt: "yesterday" }, { createdAt: undefined }, ["createdAt"]],
    ["createdAt beyond any date", { createdAt: 1e20 }, { createdAt: undefined }, ["createdAt"]],
    ["createdAt null", { createdAt: null }, { createdAt: undefined }, ["createdAt"]],
    ["width and height null", { width: null, height: null }, { width: undefined, height: undefined }, ["width", "height"]],
    ["width a text", { width: "1200" }, { width: undefined, height: 900 }, ["width"]],
    ["mime and size null", { mime: null, size: null }, { mime: "", size: undefined }, ["mime", "size"]],
    ["size negative", { size: -1 }, { size: undefined }, ["size"]],
    ["title null", { title: null }, { title: "" }, ["title"]],
    ["title a number", { title: 42 }, { title: "" }, ["title"]],
    ["likeCount a 64-bit integer", { likeCount: 12n }, { likeCount: 12 }, []],
    ["likeCount a text", { likeCount: "12" }, { likeCount: 0 }, ["likeCount"]],
    ["likeCount negative", { likeCount: -4 }, { likeCount: 0 }, ["likeCount"]],
    ["likedByMe and mine missing", { likedByMe: undefined, mine: undefined }, { likedByMe: false, mine: false }, ["mine", "likedByMe"]],
    ["visibility unknown", { visibility: "everyone" }, { visibility: "private" }, ["visibility"]],
    ["previewState unknown", { previewState: "soon" }, { previewState: "failed" }, ["previewState"]],
    ["subtype, font family and surface colour of the wrong type", { subtype: 1, fontFamily: [], surfaceColor: {} }, { subtype: undefined, fontFamily: undefined, surfaceColor: undefined }, ["subtype", "fontFamily", "surfaceColor"]],
    ["state missing", { state: undefined }, { state: "" }, ["state"]],
    ["an unknown kind, drawn as the plain case", { kind: "video" }, { kind: "video" }, []],
    ["fields the page does not read", { owner: "user-1", extra: { deep: true } }, {}, []],
  ];

  it.each(cases)("%s", (_what, fields, shown, replaced) => {
    const { item, reading } = read(withFields(fields));
    expect(item).not.toBeNull();
    for (const [name, value] of Object.entries(shown)) {
      if (value === undefined) expect(Object.hasOwn(item!, name), name).toBe(false);
      else expect(item![name as keyof LibraryItem], name).toEqual(value);
    }
    expect(Object.keys(item!).sort()).toEqual(Object.keys(item!).filter((name) => name in good || name === "lines").sort());
    expect([...reading.replaced].sort()).toEqual([...replaced].sort());
    expect(reading.leftOut.size).toBe(0);
  });

  // [what, the record, why it is left out]
  const unshowable: Array<[string, unknown, string]> = [
    ["null", null, "not a record"],
    ["a text", "item0001", "not a record"],
    ["a list", [good], "not a record"],
    ["no id", withFields({ id: undefined }), "no id"],
    ["an empty id", withFields({ id: "" }), "no id"],
    ["a numeric id", withFields({ id: 7 }), "no id"],
    ["no kind", withFields({ kind: undefined }), "no kind"],
    ["a kind that is no text", withFields({ kind: ["image"] }), "no kind"],
  ];

  it.each(unshowable)("leaves out a record that is %s", (_what, record, reason) => {
    const { item, reading } = read(record);
    expect(item).toBeNull();
    expect([...reading.leftOut]).toEqual([[reason, 1]]);
  });

  it("gives the views nothing that shows as null or throws", () => {
    const worst = { id: "w", kind: "template", title: null, tags: "x", adult: null, lines: "x", width: null, height: null, mime: null, size: null, createdAt: "no date" };
    const item = read(worst).item!;
    expect(kindBadge(item)).toBe("Template");
    expect(kindBadge({ ...read({ ...worst, kind: "phrase" }).item! })).toBe("Phrases · 0");
    expect(fileFact(item)).toBe("");
    expect(fileFact({ mime: "image/png", size: undefined })).toBe("image/png");
    expect(fileFact({ mime: "", size: 2560 })).toBe("2.5 KB");
    expect(formatDate(Number.NaN)).toBe("");
    expect(formatDate(1e20)).toBe("");
  });
});

describe("reading a page", () => {
  const readItems = (value: unknown) => {
    const reading = new Reading();
    return { page: readPage(value, readItem, reading), reading };
  };

  it.each([
    ["null", null],
    ["a text", "page"],
    ["a number", 3],
    ["a list of items", [good]],
    ["an object without a page list", { items: [good], isDone: true }],
    ["an object whose page is a text", { page: "a,b", isDone: true, continueCursor: "" }],
  ])("gives no page for an answer that is %s", (_what, answer) => {
    expect(readItems(answer).page).toBeNull();
  });

  it("keeps the good records in order, leaves out the others and repeats, and counts them", () => {
    const { page, reading } = readItems({
      page: [good, { id: "b" }, null, sampleItem({ id: "c" }), sampleItem({ id: "a", title: "again" })],
      isDone: false,
      continueCursor: "next",
      capped: "yes",
    });
    expect(page!.page.map((item) => item.id)).toEqual(["a", "c"]);
    expect(page).toMatchObject({ isDone: false, continueCursor: "next" });
    expect(page!.capped).toBeUndefined();
    expect(Object.fromEntries(reading.leftOut)).toEqual({ "no kind": 1, "not a record": 1, "repeated id": 1 });
    expect(reading.summary()).toMatchObject({ leftOut: 3 });
  });

  // [isDone, continueCursor, read isDone, read cursor]
  it.each([
    [true, "c", true, "c"],
    [false, "c", false, "c"],
    [false, "", true, ""],
    [false, null, true, ""],
    [undefined, "c", true, "c"],
    ["no", "c", true, "c"],
  ])("isDone %j with the cursor %j reads as isDone %j", (isDone, continueCursor, done, cursor) => {
    const { page } = readItems({ page: [], isDone, continueCursor });
    expect(page).toEqual({ page: [], isDone: done, continueCursor: cursor });
  });

  it.each([
    ["collection", readCollection, { name: "Summer", groupCount: 2 }],
    ["group", readGroup, { name: "Thin", kind: "font" }],
    ["tag suggestion", readSuggestion, { tag: "retro", itemId: "item0001" }],
  ] as const)("leaves out a %s without an id and counts it", (_what, reader, record) => {
    for (const id of [undefined, "", 7]) {
      const reading = new Reading();
      expect(reader({ ...record, id }, reading), String(id)).toBeNull();
      expect([...reading.leftOut], String(id)).toEqual([["no id", 1]]);
    }
  });

  it("reads collections, groups and tag suggestions with their own rules", () => {
    const reading = new Reading();
    expect(readPage({ page: [{ id: "c1", name: null, groupCount: "2" }, { name: "no id" }], isDone: true, continueCursor: "" }, readCollection, reading)!.page).toEqual([
      { id: "c1", name: "", groupCount: 0 },
    ]);
    expect(readGroup({ id: "g1", name: "Bold", kind: null }, reading)).toEqual({ id: "g1", name: "Bold", kind: "" });
    expect(readSuggestion({ id: "s1", tag: "retro", itemId: 5, itemTitle: null }, reading)).toEqual({ id: "s1", tag: "retro", itemId: "" });
    expect(readSuggestion({ id: "s2", tag: "" }, reading)).toBeNull();
    expect([...reading.replaced].sort()).toEqual(["groupCount", "itemId", "itemTitle", "kind", "name"]);
    expect(Object.fromEntries(reading.leftOut)).toEqual({ "no id": 1, "no tag": 1 });
  });
});

describe("reading the other answers", () => {
  it("counts: the whole numbers from 0 up; anything but an object is no counts", () => {
    const reading = new Reading();
    expect(readCounts({ total: 9, font: 2n, print: "3", image: -1, phrase: 1.5 }, reading)).toEqual({ total: 9, font: 2, phrase: 1 });
    expect([...reading.replaced].sort()).toEqual(["image", "print"]);
    expect(readCounts(null, reading)).toBeNull();
    expect(readCounts([1, 2], reading)).toBeNull();
  });

  it("top tags: texts, each once; anything but a list is no answer", () => {
    const reading = new Reading();
    expect(readTopTags([{ tag: "sun" }, { tag: null }, "sea", { tag: "sun" }, { tag: "sea", count: 2 }], reading)).toEqual([{ tag: "sun" }, { tag: "sea" }]);
    expect(Object.fromEntries(reading.leftOut)).toEqual({ "no tag": 2, "repeated tag": 1 });
    expect(readTopTags({ tag: "sun" }, reading)).toBeNull();
  });

  it("settings: each switch on only when exactly true", () => {
    const reading = new Reading();
    expect(readSettings({ adult: "yes", admin: true }, reading)).toEqual({ adult: false, admin: true });
    expect(readSettings("admin", reading)).toBeNull();
  });

  it("addresses: web addresses only", () => {
    expect(readAddress({ url: "https://files.test/a?sig=1" })).toEqual({ url: "https://files.test/a?sig=1" });
    for (const answer of [null, {}, { url: 5 }, { url: "javascript:alert(1)" }, { url: "files/a" }, { url: "data:text/plain,x" }]) {
      expect(readAddress(answer), JSON.stringify(answer)).toBeNull();
    }
    expect(webAddress("http://127.0.0.1:8080/storage/x")).toBe("http://127.0.0.1:8080/storage/x");
  });

  it("upload tickets: an id and a storage address; the method and headers when they are texts", () => {
    const reading = new Reading();
    expect(readTicket({ uploadId: "u1", url: "https://s.test/put", method: "POST", headers: { "Content-Type": "image/png", "X-Bad": 3 } }, reading)).toEqual({
      uploadId: "u1",
      url: "https://s.test/put",
      method: "POST",
      headers: { "Content-Type": "image/png" },
    });
    expect(readTicket({ uploadId: "u1", url: "https://s.test/put", method: null, headers: "x" }, reading)).toEqual({ uploadId: "u1", url: "https://s.test/put" });
    for (const answer of [null, { uploadId: "u1" }, { url: "https://s.test/put" }, { uploadId: 1, url: "https://s.test/put" }, { uploadId: "u1", url: "relative" }]) {
      expect(readTicket(answer, reading), JSON.stringify(answer)).toBeNull();
    }
  });

  it("an import's answer: the collection's name, or an empty one", () => {
    const reading = new Reading();
    expect(readImport({ collection: { name: "Summer (2)", id: "c9" } }, reading)).toEqual({ collection: { name: "Summer (2)", id: "c9" } });
    expect(readImport(null, reading)).toEqual({ collection: { name: "" } });
    expect(readImport({ collection: { name: 3 } }, reading)).toEqual({ collection: { name: "" } });
  });
});

describe("reading whatever comes", () => {
  // A seeded generator of values of every shape the wire can carry, nested a little.
  function values(seed: number) {
    let state = seed;
    const next = () => (state = (state * 1_103_515_245 + 12_345) % 2_147_483_648) / 2_147_483_648;
    const pick = <T>(list: readonly T[]) => list[Math.floor(next() * list.length)];
    const fields = ["id", "kind", "title", "tags", "adult", "lines", "width", "height", "mime", "size", "createdAt", "likeCount", "page", "isDone", "continueCursor", "url", "uploadId", "headers", "tag", "name", "total"];
    const any = (depth: number): unknown => {
      const shapes: Array<() => unknown> = [
        () => null,
        () => undefined,
        () => pick([true, false]),
        () => pick([0, -1, 1.5, 1e20, Number.NaN, 12n, 7]),
        () => pick(["", "a", "image", "https://s.test/x", "javascript:x", "__proto__", "constructor"]),
      ];
      if (depth < 3) {
        shapes.push(() => Array.from({ length: Math.floor(next() * 4) }, () => any(depth + 1)));
        shapes.push(() => Object.fromEntries(Array.from({ length: Math.floor(next() * 8) }, () => [pick(fields), any(depth + 1)])));
      }
      return pick(shapes)();
    };
    // An item of the wire with some of its fields replaced by anything or left out.
    const mutated = (): unknown => {
      const record: Record<string, unknown> = { ...sampleItem({ id: `m${Math.floor(next() * 50)}` }), lines: ["a"], width: 3 };
      for (const name of Object.keys(record)) {
        const roll = next();
        if (roll < 0.2) record[name] = any(1);
        else if (roll < 0.3) delete record[name];
      }
      return record;
    };
    const page = () => ({
      page: Array.from({ length: Math.floor(next() * 6) }, () => (next() < 0.7 ? mutated() : any(1))),
      isDone: any(2),
      continueCursor: any(2),
      capped: any(2),
    });
    return Array.from({ length: 3000 }, () => (next() < 0.5 ? page() : any(0)));
  }

  it("never throws, and gives records of the types the views read", () => {
    const readers = [readCounts, readTopTags, readSettings, readImport, readTicket, (value: unknown, reading: Reading) => readAddress(value) ?? reading];
    let items = 0;
    for (const value of values(7)) {
      const reading = new Reading();
      const page = readPage(value, readItem, reading);
      for (const item of page?.page ?? []) {
        items += 1;
        expect(typeof item.id === "string" && item.id !== "" && typeof item.kind === "string" && typeof item.title === "string").toBe(true);
        expect(item.tags.every((tag) => typeof tag === "string") && item.adult.every((entry) => typeof entry === "string")).toBe(true);
        expect(item.lines === undefined || item.lines.every((line) => typeof line === "string")).toBe(true);
        expect(item.createdAt === undefined || formatDate(item.createdAt) !== "").toBe(true);
        expect(Number.isInteger(item.likeCount) && item.likeCount >= 0).toBe(true);
      }
      if (page) expect(typeof page.continueCursor === "string" && typeof page.isDone === "boolean").toBe(true);
      for (const reader of readers) reader(value, reading);
      for (const record of [readItem, readCollection, readGroup, readSuggestion]) record(value, reading);
    }
    // The values made pages with items often enough to tell.
    expect(items).toBeGreaterThan(20);
  });
});
