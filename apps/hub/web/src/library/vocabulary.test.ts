import { describe, expect, it } from "vitest";
import {
  bridgeActions,
  cleanFileName,
  downloadFileName,
  fitFileName,
  formatBytes,
  formatCount,
  formatDate,
  guessKind,
  isLightSurface,
  kindBadge,
  parseTags,
  phraseFileName,
  surfaceColor,
  tabOfKindWord,
  titleFromFileName,
  UPLOAD_ACCEPT,
  withoutExtension,
} from "./vocabulary";

describe("tags", () => {
  it("parses, cleans and de-duplicates", () => {
    expect(parseTags("  #Retro Mountain, coffee ,, COFFEE\nOld   Town!! ")).toEqual(["retro-mountain", "coffee", "old-town"]);
    expect(parseTags("a\r\nb\rc,#d,##e, Ünïcode ")).toEqual(["a", "b", "c", "d", "e", "ncode"]);
    expect(parseTags("#,#")).toEqual([]);
    expect(parseTags("   ")).toEqual([]);
  });

  it("keeps the first 32 tags of at most 40 characters", () => {
    const words = Array.from({ length: 40 }, (_, i) => `word${i}`);
    expect(parseTags(words.join(","))).toEqual(words.slice(0, 32));
    expect(parseTags("x".repeat(50))).toEqual(["x".repeat(40)]);
    // Two words that differ only after the 40th character are one tag.
    expect(parseTags(`${"y".repeat(40)}a,${"y".repeat(40)}b`)).toEqual(["y".repeat(40)]);
  });
});

describe("file names", () => {
  it("cleans titles for file names", () => {
    const cases: Array<[string, string]> = [
      ['  My: "Best" file?.  ', "My Best file"],
      ["...", "fallback"],
      ["a\u0000b\u0085c\u007fd", "abcd"],
      ["<x>|y*z\\w/v", "xyzwv"],
      ["Cafe\u0301", "Café"],
      ["tabs\tand\nbreaks", "tabsandbreaks"],
      ["  lots   of   space  ", "lots of space"],
      // A direction override would make a saved "Invoice \u202Egnp.exe" read "Invoice exe.png".
      ["Invoice \u202Egnp.exe", "Invoice gnp.exe"],
      ["\u2066a\u2069\u202Ab\u202C", "ab"],
    ];
    for (const [title, name] of cases) expect(cleanFileName(title, "fallback"), JSON.stringify(title)).toBe(name);
    expect(cleanFileName("Cafe\u0301", "x")).toHaveLength(4);
  });

  it("names downloads by type, and phrase lists as text files", () => {
    expect(phraseFileName("Quotes/2024")).toBe("Quotes2024.txt");
    expect(phraseFileName(" . ")).toBe("phrases.txt");
    const cases: Array<[string, string, string | undefined]> = [
      ["Logo", "image/png", "Logo.png"],
      ["Photo", "image/jpeg", "Photo.jpg"],
      ["", "font/woff2", "item.woff2"],
      ["Layout", "application/zip", "Layout.zip"],
      // Every download has a name: a type outside the table takes a plain image subtype, or no extension.
      ["Scan", "image/tiff", "Scan.tiff"],
      ["Icon", "image/x-icon", "Icon"],
      ["Blob", "application/octet-stream", "Blob"],
      ["Data", "application/json; charset=utf-8", "Data.json"],
      ["Odd", 7 as unknown as string, "Odd"],
      // A title too long for a file name keeps its extension.
      ["漢".repeat(100), "image/png", `${"漢".repeat(83)}.png`],
      ["a".repeat(300), "image/tiff", `${"a".repeat(250)}.tiff`],
    ];
    for (const [title, mime, name] of cases) expect(downloadFileName({ title, mime }), `${title.slice(0, 8)} ${mime}`).toBe(name);
    expect(phraseFileName("é".repeat(200))).toBe(`${"é".repeat(125)}.txt`);
    expect(withoutExtension("logo.final.png")).toBe("logo.final");
    expect(withoutExtension("README")).toBe("README");
  });

  it("suggests a title from a file name: no control characters, at most 120 units", () => {
    const long = "x".repeat(150);
    const cases: Array<[string, string]> = [
      ["Sunrise.png", "Sunrise"],
      ["logo.final.png", "logo.final"],
      ["bell\u0007and\ttab\r\nbreak.png", "bell and tab break"],
      ["\u0085 C1\u009f control .txt", "C1 control"],
      [`${long}.png`, "x".repeat(120)],
      // A cut never splits a surrogate pair, and leaves no blank at the end.
      [`${"a".repeat(119)}😀😀.png`, "a".repeat(119)],
      [`${"a".repeat(118)}😀😀.png`, `${"a".repeat(118)}😀`],
      [`${"b".repeat(119)} tail.svg`, "b".repeat(119)],
      ["\u0001\u0002.png", ""],
    ];
    for (const [name, title] of cases) {
      const made = titleFromFileName(name);
      expect(made, JSON.stringify(name)).toBe(title);
      expect(made.length).toBeLessThanOrEqual(120);
    }
  });

  it("fits a file name in 255 bytes of whole characters and keeps its extension", () => {
    const bytes = (text: string) => new TextEncoder().encode(text).length;
    const cases: Array<[string, string]> = [
      ["short.png", "short.png"],
      [`${"n".repeat(251)}.png`, `${"n".repeat(251)}.png`],
      [`${"n".repeat(252)}.png`, `${"n".repeat(251)}.png`],
      // No character is cut in two: a four-byte one that does not fit is left out, also where
      // the room left would take the three bytes of half of it.
      [`${"a".repeat(249)}😀b.png`, `${"a".repeat(249)}.png`],
      [`${"a".repeat(248)}😀b.png`, `${"a".repeat(248)}.png`],
      // No blank or dot is left before the extension.
      [`${"w".repeat(241)} .x${"y".repeat(20)}.lucollection`, `${"w".repeat(241)}.lucollection`],
      // An extension too long to leave room for the name is cut with it; so is a name without one.
      [`x.${"e".repeat(300)}`, `x.${"e".repeat(253)}`],
      [".".repeat(300), ".".repeat(255)],
      ["字".repeat(100), "字".repeat(85)],
    ];
    for (const [name, fitted] of cases) {
      expect(fitFileName(name), name.slice(0, 12)).toBe(fitted);
      expect(bytes(fitted)).toBeLessThanOrEqual(255);
    }
  });

  it("accepts the library's file types in a fixed order", () => {
    expect(UPLOAD_ACCEPT).toBe(".png,.jpg,.jpeg,.jpe,.jfif,.webp,.gif,.svg,.ttf,.otf,.woff,.woff2,.fmora,.zip,.json,.txt");
  });
});

describe("kinds", () => {
  it("guesses the kind of a chosen file", () => {
    const cases: Array<[string, string, string]> = [
      ["font.WOFF2", "", "font"],
      ["mystery", "font/otf", "font"],
      ["layout.fmora", "", "template"],
      ["layout.json", "application/json", "template"],
      ["pack.zip", "application/zip", "template"],
      ["notes.TXT", "", "phrase"],
      ["list.csv", "text/csv", "phrase"],
      ["photo.heic", "image/heic", "print"],
      ["picture.png", "image/png", "print"],
    ];
    for (const [name, type, kind] of cases) expect(guessKind({ name, type }), name).toBe(kind);
  });

  it("badges items by kind", () => {
    const cases: Array<[object, string]> = [
      [{ kind: "phrase", lines: ["a", "b"] }, "Phrases · 2"],
      [{ kind: "phrase" }, "Phrases · 0"],
      [{ kind: "template", width: 1080, height: 1350 }, "Template · 1080×1350"],
      [{ kind: "template", width: 1080 }, "Template"],
      [{ kind: "image", subtype: "background" }, "Background"],
      [{ kind: "image", subtype: "image" }, "Image"],
      [{ kind: "font", subtype: "script" }, "Font"],
      [{ kind: "print" }, "Print"],
    ];
    for (const [item, badge] of cases) expect(kindBadge(item as Parameters<typeof kindBadge>[0]), JSON.stringify(item)).toBe(badge);
  });

  it("maps command kind words to tabs", () => {
    expect(["fonts", "font", "templates", "phrase", "mixed", "Fonts", undefined, null].map(tabOfKindWord)).toEqual([
      "fonts",
      "fonts",
      "templates",
      "phrases",
      null,
      null,
      null,
      null,
    ]);
  });

  it("lists the actions that send an item to another tool, primary first", () => {
    expect(bridgeActions("font").map((entry) => [entry.event, entry.label, entry.primary])).toEqual([
      ["activateFont", "Activate", true],
      ["sendToGlyphane", "Open in Glyphane", false],
      ["openInLumetto", "Use in Lumetto", false],
    ]);
    expect(bridgeActions("phrase")).toEqual([]);
    expect(bridgeActions("image")).toEqual(bridgeActions("anything"));
    expect(bridgeActions("image")[0]).toEqual({ event: "openInLumetto", label: "Place as layer", primary: true });
  });
});

describe("numbers and dates", () => {
  it("formats byte sizes in 1,024 steps", () => {
    const cases: Array<[number, string]> = [
      [512, "512 B"],
      [0, "0 B"],
      [2560, "2.5 KB"],
      [10_239, "10.0 KB"],
      [10_240, "10 KB"],
      [12_288, "12 KB"],
      [3.4 * 1_048_576, "3.4 MB"],
      [1.2 * 1_073_741_824, "1.2 GB"],
      [-1, ""],
      [Number.NaN, ""],
      [Number.POSITIVE_INFINITY, ""],
    ];
    for (const [bytes, text] of cases) expect(formatBytes(bytes), String(bytes)).toBe(text);
  });

  it("formats counts and dates in English", () => {
    const cases: Array<[number, string]> = [
      [0, "0"],
      [1234, "1,234"],
      [9999, "9,999"],
      [10_000, "10K"],
      [12_345, "12.3K"],
      [1_500_000, "1.5M"],
    ];
    for (const [count, text] of cases) expect(formatCount(count), String(count)).toBe(text);
    expect(formatDate(new Date(2025, 2, 5, 12).getTime())).toBe("Mar 5, 2025");
  });
});

describe("print surfaces", () => {
  it("uses only valid colours and tells light from dark", () => {
    const cases: Array<[string | undefined, string, boolean]> = [
      ["red", "#14191D", false],
      [undefined, "#14191D", false],
      ["#FFF", "#FFF", true],
      ["#000000", "#000000", false],
      ["#ffffff80", "#ffffff80", true],
      ["#7f7f7f", "#7f7f7f", false],
      ["#a0a0a0", "#a0a0a0", true],
      ["#12345678901", "#14191D", false],
    ];
    for (const [value, colour, light] of cases) {
      expect(surfaceColor(value), String(value)).toBe(colour);
      expect(isLightSurface(surfaceColor(value)), String(value)).toBe(light);
    }
  });
});
