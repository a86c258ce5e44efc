import { describe, expect, it } from "vitest";
import { keyName } from "./keys";

describe("key names", () => {
  it("reads Shift+Tab as WebKitGTK gives it as Tab, and every other key as given", () => {
    const cases: Array<[string, string | undefined, string]> = [
      // Shift+Tab as WebKitGTK gives it (ISO_Left_Tab), and as other engines do.
      ["Unidentified", "Tab", "Tab"],
      ["Tab", "Tab", "Tab"],
      // An unidentified key elsewhere stays unidentified.
      ["Unidentified", "KeyQ", "Unidentified"],
      ["Unidentified", "", "Unidentified"],
      ["Unidentified", undefined, "Unidentified"],
      // A key with a name keeps it, whatever its code.
      ["Escape", "Tab", "Escape"],
      ["q", "KeyA", "q"],
      ["End", "Numpad1", "End"],
    ];
    for (const [key, code, name] of cases) expect(keyName({ key, code }), `${key} ${code}`).toBe(name);
  });
});
