import { describe, expect, it } from "vitest";
import { displayName, initials } from "./initials";

describe("initials", () => {
  it("takes two letters from a name or an e-mail address", () => {
    const cases: Array<[string | undefined, string]> = [
      ["Blue Heron", "BH"],
      ["heron", "HE"],
      ["h", "H"],
      ["blue.heron@example.com", "BH"],
      ["x.y_z", "XY"],
      ["  ann   lee ", "AL"],
      ["ann-marie o'neil", "AM"],
      ["Анна Петрова", "АП"],
      ["李小龙", "李小"],
      ["𝒜lice 𝒷ob", "𝒜𝒷"],
      ["@example.com", "?"],
      ["...", "?"],
      ["", "?"],
      [undefined, "?"],
    ];
    for (const [text, expected] of cases) expect(initials(text), String(text)).toBe(expected);
  });

  it("names the user by name, else e-mail, else as signed in", () => {
    expect(displayName({ id: "1", name: "Ann", email: "a@x.io" })).toBe("Ann");
    expect(displayName({ id: "1", email: "a@x.io" })).toBe("a@x.io");
    expect(displayName({ id: "1" })).toBe("Signed in");
    expect(displayName(undefined)).toBe("Signed in");
  });
});
