import { describe, expect, it } from "vitest";
import { leavesResults } from "./actions";
import { emptyText, footerState, itemSummary, resultsLabel, resultsSource, rowSizeControl, stoppedNotice, withLike } from "./screen-logic";
import type { LibraryItem } from "./types";

const base = { adultLoading: false, trashView: false, groupId: null, search: "", scope: "public" as const, kind: null, sort: "newest" as const, tag: null };

describe("results source", () => {
  it("follows the first matching mode and leaves out what is not set", () => {
    expect(resultsSource({ ...base, adultLoading: true, trashView: true })).toBeNull();
    expect(resultsSource({ ...base, trashView: true, groupId: "g", search: "x" })).toEqual({ mode: "trash" });
    expect(resultsSource({ ...base, groupId: "g", search: "x" })).toEqual({ mode: "group", groupId: "g" });
    expect(resultsSource({ ...base, search: "sun", kind: "font", tag: "retro", sort: "liked" })).toEqual({
      mode: "search",
      scope: "public",
      query: "sun",
      kind: "font",
      tag: "retro",
    });
    expect(resultsSource({ ...base, scope: "private", sort: "name" })).toEqual({ mode: "list", scope: "private", sort: "name" });
  });
});

describe("results texts", () => {
  it("labels the results", () => {
    expect(resultsLabel(true, "G", "fonts", "public")).toBe("Trash");
    expect(resultsLabel(false, "Bold", "fonts", "public")).toBe("Bold");
    expect(resultsLabel(false, null, "fonts", "public")).toBe("Fonts public catalog");
    expect(resultsLabel(false, null, "mixed", "private")).toBe("Mixed my items");
  });

  it("words the empty state by the first matching condition", () => {
    const none = { trashView: false, search: "", tag: null, group: false, scope: "public" as const, kind: null };
    const cases: Array<[object, object]> = [
      [{ trashView: true, search: "x" }, { title: "Trash is empty", detail: "Try other words, another tab or clear the filters.", clearFilters: true }],
      [{ trashView: true }, { title: "Trash is empty", clearFilters: false }],
      [{ search: "sun", kind: "font" }, { title: "Nothing matches “sun”", detail: "Try other words, another tab or clear the filters.", clearFilters: true }],
      [{ tag: "retro", kind: "phrase" }, { title: "No phrases tagged #retro", clearFilters: true }],
      [{ group: true, scope: "private" }, { title: "This group is empty", detail: "Upload files or copy items from the public catalog.", clearFilters: false }],
      [{ scope: "private", kind: "template" }, { title: "No template in My items yet", clearFilters: false }],
      [{}, { title: "No items in the library yet", clearFilters: false }],
    ];
    for (const [inputs, text] of cases) expect(emptyText({ ...none, ...inputs }), JSON.stringify(inputs)).toMatchObject(text);
  });

  it("says what an upload cancelled or stopped by a change of account added to the library, and what it did not", () => {
    const titled = (...titles: string[]) => titles.map((title) => ({ title }) as LibraryItem);
    const [harbor, dunes, kiln, moss, fern] = titled("Harbor", "Dunes", "Kiln", "Moss", "Fern");
    const out = "You signed out before it finished.";
    // [importing, signed in, cancelled by the user, added, unpublished, asked, title, detail]
    const cases: Array<[boolean, boolean, boolean, LibraryItem[], LibraryItem[], number, string, string]> = [
      [false, false, false, [], [], 1, "Upload stopped", out],
      [true, true, false, [], [], 3, "Import stopped", "The account changed before it finished."],
      [false, false, false, [harbor], [harbor], 1, "Upload stopped", `${out} “Harbor” was added to My items but not published.`],
      [false, false, false, [harbor], [], 1, "Upload stopped", `${out} “Harbor” was added to My items.`],
      [true, false, false, [harbor], [], 3, "Import stopped", `${out} 1 of 3 files was added to My items: “Harbor”.`],
      [true, false, false, [harbor, dunes], [], 3, "Import stopped", `${out} 2 of 3 files were added to My items: “Harbor” and “Dunes”.`],
      [true, false, false, [harbor, dunes, kiln, moss, fern], [], 6, "Import stopped", `${out} 5 of 6 files were added to My items: “Harbor”, “Dunes”, “Kiln” and 2 more.`],
      [true, false, false, [harbor, dunes], [dunes], 2, "Import stopped", `${out} 2 of 2 files were added to My items, 1 of them not published: “Harbor” and “Dunes”.`],
      // Cancelled: how it ended, whoever is signed in.
      [false, true, true, [], [], 1, "Upload cancelled", "Nothing was added to My items."],
      [true, false, true, [], [], 2, "Import cancelled", "Nothing was added to My items."],
      [false, true, true, [harbor], [harbor], 1, "Upload cancelled", "“Harbor” was added to My items but not published."],
      [false, true, true, [harbor], [], 1, "Upload cancelled", "“Harbor” was added to My items."],
      [true, true, true, [harbor, dunes], [], 3, "Import cancelled", "2 of 3 files were added to My items: “Harbor” and “Dunes”."],
    ];
    for (const [importing, signedIn, cancelled, added, unpublished, asked, title, detail] of cases) {
      expect(stoppedNotice(importing, signedIn, { added, unpublished, asked, cancelled }), detail).toEqual({ title, detail });
    }
  });

  it("says what the footer shows", () => {
    const pager = { loadingMore: false, error: null, isDone: false, capped: false };
    expect(footerState({ ...pager, loadingMore: true, error: new Error() }, 5)).toEqual({ kind: "loading-more" });
    expect(footerState({ ...pager, error: new Error(), isDone: true }, 5)).toEqual({ kind: "retry" });
    expect(footerState({ ...pager, isDone: true, capped: true }, 12_345)).toEqual({ kind: "capped", text: "12.3K shown · over 1,000 results: refine your search" });
    expect(footerState({ ...pager, isDone: true }, 1000)).toEqual({ kind: "end", text: "1,000 shown · end of the list" });
    expect(footerState(pager, 60)).toEqual({ kind: "none" });
  });
});

describe("optimistic changes", () => {
  const item = { likedByMe: false, likeCount: 0 } as LibraryItem;
  it("moves the like count by one, never below 0", () => {
    expect(withLike(item, true)).toEqual({ likedByMe: true, likeCount: 1 });
    expect(withLike({ ...item, likedByMe: true, likeCount: 0 }, false)).toEqual({ likedByMe: false, likeCount: 0 });
    expect(withLike({ ...item, likedByMe: true, likeCount: 7 }, true)).toEqual({ likedByMe: true });
  });

  it("tells which owner operations take an item out of the results", () => {
    const cases: Array<[Parameters<typeof leavesResults>, boolean]> = [
      [[{ type: "hide" }, "public", true], true],
      [[{ type: "remove" }, "private", true], true],
      [[{ type: "publish" }, "private", false], true],
      [[{ type: "publish" }, "public", false], false],
      [[{ type: "unpublish" }, "public", false], true],
      [[{ type: "unpublish" }, "private", false], false],
      [[{ type: "adult", adult: ["drugs"] }, "public", false], true],
      [[{ type: "adult", adult: ["drugs"] }, "public", true], false],
      [[{ type: "adult", adult: [] }, "public", false], false],
      [[{ type: "kindred-scan" }, "public", false], false],
    ];
    for (const [args, leaves] of cases) expect(leavesResults(...args), JSON.stringify(args)).toBe(leaves);
  });
});

describe("what other tools see", () => {
  it("summarises an item", () => {
    const item = { id: "a", kind: "print", title: "Sun", tags: ["x"], surfaceColor: "#fff" } as unknown as LibraryItem;
    expect(itemSummary(item, undefined, null)).toEqual({
      id: "a",
      kind: "print",
      title: "Sun",
      tags: ["x"],
      imageUrl: null,
      assetUrl: null,
      fontFamily: null,
      surfaceHex: "#fff",
    });
  });
});

describe("cards-per-row control", () => {
  it("follows the stored count and the grid's report", () => {
    expect(rowSizeControl(0, null)).toEqual({ max: 10, value: 2, auto: true, disabled: false, text: "Automatic, 2 per row" });
    expect(rowSizeControl(0, { columns: 4, maxColumns: 7 })).toEqual({ max: 7, value: 4, auto: true, disabled: false, text: "Automatic, 4 per row" });
    expect(rowSizeControl(9, { columns: 7, maxColumns: 7 })).toMatchObject({ max: 7, value: 7, auto: false, text: "7 per row" });
    expect(rowSizeControl(3, { columns: 1, maxColumns: 1 })).toMatchObject({ max: 2, value: 2, disabled: true });
    expect(rowSizeControl(0, { columns: 12, maxColumns: 14 })).toMatchObject({ max: 10, value: 10 });
  });
});
