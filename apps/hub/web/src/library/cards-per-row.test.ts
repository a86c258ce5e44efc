import { describe, expect, it } from "vitest";
import type { KeyValueStorage } from "../lib/storage";
import { CARDS_PER_ROW_KEY, readCardsPerRow, writeCardsPerRow } from "./cards-per-row";

function memory(entries: Record<string, string> = {}): KeyValueStorage & { entries: Record<string, string> } {
  return {
    entries,
    getItem: (key) => entries[key] ?? null,
    setItem: (key, value) => void (entries[key] = value),
    removeItem: (key) => void delete entries[key],
  };
}

describe("cards per row", () => {
  it("reads a whole number from 2 to 10, anything else as automatic", () => {
    const cases: Array<[string | null, number]> = [
      ["2", 2],
      ["10", 10],
      ["4", 4],
      ["11", 0],
      ["1", 0],
      ["4.5", 0],
      ["four", 0],
      ["", 0],
      [null, 0],
    ];
    for (const [stored, count] of cases) {
      const storage = memory(stored === null ? {} : { [CARDS_PER_ROW_KEY]: stored });
      expect(readCardsPerRow(() => storage), String(stored)).toBe(count);
    }
  });

  it("stores a count as decimal text and removes the key for automatic", () => {
    const storage = memory();
    writeCardsPerRow(6, () => storage);
    expect(storage.entries).toEqual({ [CARDS_PER_ROW_KEY]: "6" });
    writeCardsPerRow(0, () => storage);
    expect(storage.entries).toEqual({});
  });

  it("never fails on an unusable storage", () => {
    const broken = () => {
      throw new Error("localStorage is not available");
    };
    expect(readCardsPerRow(broken)).toBe(0);
    expect(() => writeCardsPerRow(3, broken)).not.toThrow();
  });
});
