import { describe, expect, it } from "vitest";
import { cutText, needsIsolation, shownText, wellFormed } from "./text";

const isWellFormed = (text: string) => wellFormed(text) === text;

describe("text cuts", () => {
  it("trims, keeps short texts and cuts long ones to the limit with an ellipsis", () => {
    const cases: Array<[unknown, number, string | undefined]> = [
      ["  hello  ", 10, "hello"],
      ["abcdefghij", 10, "abcdefghij"],
      ["abcdefghijk", 10, "abcdefghi…"],
      ["x".repeat(300), 255, `${"x".repeat(254)}…`],
      [42, 10, undefined],
      [null, 10, undefined],
    ];
    for (const [value, limit, expected] of cases) {
      expect(cutText(value, limit), JSON.stringify([value, limit])).toBe(expected);
    }
  });

  it("never ends on half of a surrogate pair", () => {
    // "😀" is two code units; place it across every cut position around the limit.
    for (let prefix = 0; prefix < 8; prefix++) {
      const text = `${"a".repeat(prefix)}😀😀😀😀😀`;
      for (let limit = 1; limit < text.length; limit++) {
        const cut = cutText(text, limit)!;
        expect(isWellFormed(cut), `${prefix}/${limit}: ${JSON.stringify(cut)}`).toBe(true);
        expect(cut.length).toBeLessThanOrEqual(limit);
        expect(cut.endsWith("…")).toBe(true);
        expect(text.startsWith(cut.slice(0, -1))).toBe(true);
      }
    }
    expect(cutText("ab😀cd", 4)).toBe("ab…");
    expect(cutText("ab😀cd", 5)).toBe("ab😀…");
  });

  it("replaces unpaired surrogates so the text survives a strict JSON reader", () => {
    expect(cutText("a\uD800b", 10)).toBe("a\uFFFDb");
    expect(cutText("\uDC00x", 10)).toBe("\uFFFDx");
    expect(cutText("ok 😀", 10)).toBe("ok 😀");
  });
});

describe("texts shown from outside", () => {
  it("shows every explicit directional formatting character instead of letting it act", () => {
    const cases: Array<[string, string]> = [
      ["Invoice \u202Egnp.exe", "Invoice \uFFFDgnp.exe"],
      ["\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "\uFFFDa\uFFFDb\uFFFDc\uFFFDd\uFFFDe"],
      ["\u2066x\u2067y\u2068z\u2069", "\uFFFDx\uFFFDy\uFFFDz\uFFFD"],
      // Marks and right-to-left letters are ordinary text.
      ["\u200Eשלום\u200F \u061Cمرحبا", "\u200Eשלום\u200F \u061Cمرحبا"],
      ["Poster 2024", "Poster 2024"],
      ["", ""],
    ];
    for (const [text, shown] of cases) expect(shownText(text), JSON.stringify(text)).toBe(shown);
  });
});

describe("isolation of texts from outside", () => {
  it("isolates texts with right-to-left characters and leaves left-to-right and neutral ones", () => {
    const cases: Array<[string, boolean]> = [
      ["Poster 2024", false],
      ["", false],
      ["#1 — 100 % (draft)", false],
      ["Café crème, Ελληνικά, Кириллица, 日本語", false],
      ["Invoice \uFFFDgnp.exe", false],
      ["left\u200Emark", false],
      ["שלום", true],
      ["Poster שלום 2", true],
      ["مرحبا", true],
      ["digits \u0661\u0662", true],
      ["letter mark \u061C", true],
      ["Syriac \u072B\u0720\u0721\u0710", true],
      ["right mark \u200F", true],
      ["presentation \uFB50", true],
      ["\uFEFC", true],
      // Supplementary planes: Phoenician, Adlam.
      ["\u{10900}", true],
      ["\u{1E900}", true],
      // An emoji's surrogates are not right-to-left.
      ["😀", false],
    ];
    for (const [text, isolated] of cases) expect(needsIsolation(text), JSON.stringify(text)).toBe(isolated);
  });
});
