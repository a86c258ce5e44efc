import { describe, expect, it } from "vitest";
import type { CommandListEntry } from "../core/commands";
import { answerText, groupCommands, needsInput } from "./answer";

const command = (id: string, toolId: string, required?: string[]): CommandListEntry => ({
  id,
  toolId,
  title: id,
  description: "",
  params: { type: "object", ...(required ? { required } : {}) },
});

describe("chat answers", () => {
  it("turns every kind of answer into a message", () => {
    const cases: Array<[unknown, { ok: boolean; text: string }]> = [
      [{ ok: true, message: "Searching." }, { ok: true, text: "Searching." }],
      [{ ok: true, data: { bytes: 3 } }, { ok: true, text: '{\n  "bytes": 3\n}' }],
      [{ ok: true }, { ok: true, text: "Done." }],
      [{ ok: false, code: "failed", error: "Lumetto is not available." }, { ok: false, text: "Lumetto is not available." }],
      [{ ok: false }, { ok: false, text: "The command failed." }],
      [undefined, { ok: true, text: "Done." }],
      [[1, 2], { ok: true, text: "[\n  1,\n  2\n]" }],
      ["plain", { ok: true, text: '"plain"' }],
    ];
    for (const [answer, expected] of cases) expect(answerText(answer), JSON.stringify(answer)).toEqual(expected);
  });

  it("groups commands by tool in the order of their first command", () => {
    const list = [command("library.search", "library", ["query"]), command("lumetto.send-image", "lumetto"), command("library.open-item", "library")];
    const groups = groupCommands(list, (id) => (id === "library" ? "Library" : undefined));
    expect(groups.map((group) => [group.toolId, group.name, group.list.map((entry) => entry.id)])).toEqual([
      ["library", "Library", ["library.search", "library.open-item"]],
      ["lumetto", "lumetto", ["lumetto.send-image"]],
    ]);
    expect(needsInput(list[0]!)).toBe(true);
    expect(needsInput(list[1]!)).toBe(false);
    expect(needsInput(command("x.y", "x", []))).toBe(false);
  });
});
