import { describe, expect, it } from "vitest";
import { closeDetail, closeQueryAnswer, closeTitle, unknownLine } from "./close";

describe("close query answer", () => {
  it("lists every asked tool, marks silent clean ones unknown and gives documents no path", () => {
    expect(
      closeQueryAnswer([
        { toolId: "scenova", dirty: false, documents: [] },
        { toolId: "glyphane", dirty: true, documents: [{ title: "Sheet 1" }, { title: "Sheet 2" }] },
        { toolId: "brennic", dirty: false, documents: [], error: "timed out" },
        { toolId: "web-x", dirty: true, documents: [{ title: "Draft" }], error: "timed out" },
      ]),
    ).toEqual([
      { toolId: "scenova", dirty: false, unknown: false, documents: [] },
      { toolId: "glyphane", dirty: true, unknown: false, documents: [{ title: "Sheet 1", path: null }, { title: "Sheet 2", path: null }] },
      { toolId: "brennic", dirty: false, unknown: true, documents: [] },
      { toolId: "web-x", dirty: true, unknown: false, documents: [{ title: "Draft", path: null }] },
    ]);
  });

  it("never hands the native side a title that ends in half a surrogate pair", () => {
    const title = `${"a".repeat(198)}😀tail`;
    const [entry] = closeQueryAnswer([{ toolId: "glyphane", dirty: true, documents: [{ title }] }]);
    const sent = entry!.documents[0]!.title;
    expect(sent).toBe(`${"a".repeat(198)}…`);
    expect(JSON.stringify(sent)).not.toMatch(/\\ud8/i);
  });
});

describe("close prompt texts", () => {
  it("words the title by reason and the detail by the number of tools", () => {
    expect(closeTitle("update")).toBe("Save changes before Tessary restarts to update?");
    expect(closeTitle("close")).toBe("Save changes before closing Tessary?");
    expect(closeTitle(undefined)).toBe("Save changes before closing Tessary?");
    expect(closeDetail(["Lumetto"])).toBe("Lumetto has unsaved work. If you don't save, your changes will be lost.");
    expect(closeDetail(["Lumetto", "Glyphane"])).toBe("Lumetto, Glyphane have unsaved work. If you don't save, your changes will be lost.");
  });

  it("names only the unknown tools without documents", () => {
    const nameOf = (id: string) => id.toUpperCase();
    const tools = [
      { toolId: "a", dirty: true, unknown: false, documents: [{ title: "x", path: null }] },
      { toolId: "b", dirty: false, unknown: true, documents: [] },
      { toolId: "c", dirty: false, unknown: true, documents: [{ title: "y", path: null }] },
      { toolId: "d", dirty: false, unknown: true, documents: [] },
    ];
    expect(unknownLine(tools, nameOf)).toBe("B, D did not answer in time and may have unsaved work.");
    expect(unknownLine(tools.slice(0, 1), nameOf)).toBeNull();
  });
});
