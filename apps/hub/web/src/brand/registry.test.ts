import { describe, expect, it } from "vitest";
import { TOOL_MODULES } from "../tool-modules";
import { BRANDS, accentRun, brand, findBrand } from "./registry";

describe("brand registry", () => {
  it("finds a row for every tool, the library through its alias", () => {
    for (const tool of TOOL_MODULES) expect(findBrand(tool.id)).toBeDefined();
    expect(brand("library").id).toBe("stacklore");
    expect(findBrand("nope")).toBeUndefined();
    expect(() => brand("nope")).toThrow("Unknown product id: nope");
  });

  it.each<[string, [number, number] | undefined, [number, number]]>([
    ["Korvane", [4, 6], [4, 3]],
    ["Tessary", undefined, [0, 1]],
    ["Xeno", undefined, [0, 1]],
    ["Boxer", undefined, [2, 1]],
  ])("the accent run of %s", (name, own, run) => {
    expect(accentRun(name, own)).toEqual(run);
  });

  it("lists the products in order with their kinds", () => {
    expect(BRANDS.map((entry) => `${entry.id}:${entry.kind}:${entry.status}`)).toEqual([
      "korvane:app:live",
      "tessary:app:live",
      "brennic:app:live",
      "scenova:app:live",
      "lumetto:app:live",
      "glyphane:app:live",
      "stacklore:app:soon",
      "batchmere:app:live",
      "forgeline:engine:soon",
    ]);
  });
});
