import { describe, expect, it } from "vitest";
import { parseAccelerator, resolveShortcut, type KeyPress } from "./shortcuts";

const TOOLS = ["brennic", "scenova", "lumetto", "glyphane", "library"];

function press(text: string): KeyPress {
  return parseAccelerator(text)!;
}

describe("tab shortcuts", () => {
  it("follows the shortcut table", () => {
    const cases: Array<[string | null, string, string | null]> = [
      ["lumetto", "Ctrl+Tab", "glyphane"],
      ["lumetto", "Ctrl+Shift+Tab", "scenova"],
      ["lumetto", "Ctrl+PageDown", "glyphane"],
      ["lumetto", "Ctrl+PageUp", "scenova"],
      ["lumetto", "Ctrl+1", "brennic"],
      ["lumetto", "Ctrl+5", "library"],
      ["lumetto", "Ctrl+6", null],
      ["library", "Ctrl+Tab", "brennic"],
      ["brennic", "Ctrl+Shift+Tab", "library"],
      ["lumetto", "Ctrl+Alt+Tab", null],
      ["lumetto", "Ctrl+Meta+1", null],
      ["lumetto", "Ctrl+Shift+PageDown", null],
      ["lumetto", "Ctrl+Shift+1", null],
      ["lumetto", "Tab", null],
      ["lumetto", "Ctrl+A", null],
      [null, "Ctrl+Tab", "brennic"],
      [null, "Ctrl+Shift+Tab", "library"],
      ["gone", "Ctrl+PageUp", "library"],
    ];
    for (const [shown, keys, expected] of cases) {
      expect(resolveShortcut(TOOLS, shown, press(keys)), `${shown} ${keys}`).toBe(expected);
    }
    expect(resolveShortcut([], null, press("Ctrl+Tab"))).toBeNull();
  });

  it("reads accelerators with any case and spacing, and refuses unknown words and empty keys", () => {
    expect(parseAccelerator(" control + SHIFT + tab ")).toEqual({ ctrl: true, shift: true, alt: false, meta: false, key: "Tab" });
    expect(parseAccelerator("Option+Command+pageup")).toEqual({ ctrl: false, shift: false, alt: true, meta: true, key: "PageUp" });
    expect(parseAccelerator("ctrl+a")).toEqual({ ctrl: true, shift: false, alt: false, meta: false, key: "A" });
    expect(parseAccelerator("Cmd+Meta+x")?.meta).toBe(true);
    for (const refused of ["Hyper+Tab", "Ctrl+", "Ctrl++", "", "Ctrl+Super+1"]) {
      expect(parseAccelerator(refused), refused).toBeNull();
    }
  });
});
