import { describe, expect, it } from "vitest";
import { recordingLog } from "../lib/log-recorder";
import { checkArguments, createViewQueues, type ViewCommand } from "./commands";

describe("argument check", () => {
  const params = {
    type: "object" as const,
    properties: {
      query: { type: "string", minLength: 1 },
      kind: { type: "string", enum: ["templates", "fonts"] },
      count: { type: "number" },
      either: { type: ["string", "null"] },
      open: { enum: [1, 2] },
    },
    required: ["query", "count"],
  };

  it.each<[string, unknown, string[]]>([
    ["valid arguments", { query: "", kind: "fonts", count: 2, either: null, extra: {} }, []],
    ["not an object", [], ["arguments must be an object"]],
    ["null", null, ["arguments must be an object"]],
    ["a scalar", "x", ["arguments must be an object"]],
    ["missing required ones", {}, ['"query" is required', '"count" is required']],
    ["an integer for a string", { query: 5, count: 1 }, ['"query" must be string, got integer']],
    ["a fraction for a number is fine, a string is not", { query: "a", count: "1.5" }, ['"count" must be number, got string']],
    ["a value outside the enum", { query: "a", count: 1.5, kind: "prints" }, ['"kind" must be one of templates, fonts']],
    ["a list of types", { query: "a", count: 1, either: [] }, ['"either" must be string or null, got array']],
    ["an enum without a type", { query: "a", count: 1, open: 3 }, ['"open" must be one of 1, 2']],
    ["a type mismatch skips the enum", { query: "a", count: 1, kind: true }, ['"kind" must be string, got boolean']],
  ])("%s", (_, args, problems) => {
    expect(checkArguments(params, args)).toEqual(problems);
  });
});

describe("view command queues", () => {
  const command = (n: number): ViewCommand => ({ commandId: "library.search", event: "search", payload: { n } });

  it("keeps the 50 newest for a tool without a view and hands them over in order", () => {
    const { log } = recordingLog();
    const queues = createViewQueues(log);
    for (let n = 1; n <= 51; n++) queues.emit("library", command(n));
    const seen: number[] = [];
    queues.onCommand("library", (c) => seen.push((c.payload as { n: number }).n));
    expect(seen).toEqual(Array.from({ length: 50 }, (_, i) => i + 2));
    queues.emit("library", command(99));
    expect(seen.at(-1)).toBe(99);
  });

  it("delivers to every listener though one throws", () => {
    const { log, records } = recordingLog();
    const queues = createViewQueues(log);
    const seen: string[] = [];
    queues.onCommand("library", () => {
      throw new Error("view broke");
    });
    const remove = queues.onCommand("library", () => seen.push("b"));
    queues.emit("library", command(1));
    remove();
    expect(seen).toEqual(["b"]);
    expect(records).toEqual([{ level: "error", name: "view command listener failed", data: { toolId: "library", error: "view broke" } }]);
  });
});
