import { describe, expect, it } from "vitest";
import { createFeatureStore } from "../features/store";
import { recordingLog } from "../lib/log-recorder";
import { TOOL_MODULES } from "../tool-modules";
import { featureDefinitionsOf, splitToolModules, validateToolModule, type ToolModule } from "./contract";
import { createToolRegistry } from "./registry";

function module(id: string, changes: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id,
    name: id.toUpperCase(),
    description: "",
    order: 1,
    features: [{ id: `${id}.tool`, title: "Tool", description: "", default: true, stage: "v1" }],
    toolFeature: `${id}.tool`,
    accepts: [{ kind: "image", mime: [] }],
    mount: { kind: "web" },
    commands: [],
    ...changes,
  };
}

const run = async () => ({ ok: true as const, message: "" });
const command = (id: string, changes: Record<string, unknown> = {}) => ({
  id,
  title: "T",
  description: "D",
  params: { type: "object" },
  run,
  ...changes,
});

describe("tool module validator", () => {
  it.each<[string, unknown, Array<[string, string, string]>]>([
    ["a valid module", module("scenova"), []],
    ["not an object", [], [["", "bad_type", "a tool module must be an object"]]],
    [
      "bad identity fields",
      module("Bad Id", { name: "  ", description: 3, order: Infinity, toolFeature: "bad-id.tool", features: [] }),
      [
        ["id", "bad_id", "tool id must be lowercase letters, digits and dashes"],
        ["name", "missing", "name is required"],
        ["description", "bad_type", "description must be a string"],
        ["order", "bad_type", "order must be a finite number"],
        ["toolFeature", "unknown_feature", '"bad-id.tool" is not one of the tool\'s features'],
      ],
    ],
    [
      "feature rules",
      module("lumetto", {
        features: [
          "x",
          { id: "nodot" },
          { id: "other.tool", title: "T", default: true, stage: "v1" },
          { id: "lumetto.tool", title: "", default: "yes", stage: "beta" },
          { id: "lumetto.tool", title: "T", default: true, stage: "v1" },
        ],
        toolFeature: "other.tool",
      }),
      [
        ["features[0]", "bad_type", "a feature definition must be an object"],
        ["features[1].id", "bad_id", '"nodot" is not a feature id'],
        ["features[2].id", "bad_prefix", '"other.tool" must start with "lumetto."'],
        ["features[3].title", "missing", "title is required"],
        ["features[3].default", "bad_type", "default must be a boolean"],
        ["features[3].stage", "bad_type", "stage must be one of v1, hidden, internal"],
        ["features[4].id", "duplicate", '"lumetto.tool" is defined more than once'],
      ],
    ],
    [
      "a missing feature id reads as undefined; toolFeature missing",
      module("a", { features: [{ title: "T" }], toolFeature: undefined }),
      [
        ["features[0].id", "bad_id", '"undefined" is not a feature id'],
        ["toolFeature", "missing", "toolFeature is required"],
      ],
    ],
    [
      "accept rules",
      module("a", { accepts: [{ kind: "video", mime: [] }, { kind: "image", mime: [1] }, 5] }),
      [
        ["accepts[0]", "bad_type", "kind must be one of image, document"],
        ["accepts[1].mime", "bad_type", "mime must be an array of strings"],
        ["accepts[2]", "bad_type", "kind must be one of image, document"],
      ],
    ],
    ["accepts not a list", module("a", { accepts: null }), [["accepts", "bad_type", "accepts must be an array"]]],
    ["mount missing", module("a", { mount: null }), [["mount", "bad_mount", "mount is required"]]],
    ["component without load", module("a", { mount: { kind: "component" } }), [["mount.load", "bad_mount", "load must be a function"]]],
    [
      "native without surface, with a bad load",
      module("a", { mount: { kind: "native", surface: " ", load: "x" } }),
      [
        ["mount.surface", "bad_mount", "surface name is required"],
        ["mount.load", "bad_mount", "load must be a function when given"],
      ],
    ],
    ["unknown mount kind", module("a", { mount: { kind: "iframe" } }), [["mount.kind", "bad_mount", 'kind must be "component", "native" or "web"']]],
    ["commands not a list", module("a", { commands: {} }), [["commands", "bad_type", "commands must be an array"]]],
    [
      "command rules",
      module("library", {
        commands: [
          null,
          command("scenova.search"),
          command("library.Search"),
          command("library.search", { title: "", description: " ", params: { type: "array" }, feature: "library.nope", run: 1 }),
          command("library.search"),
        ],
      }),
      [
        ["commands[0]", "bad_type", "a command must be an object"],
        ["commands[1].id", "bad_prefix", 'command id must be "library.<verb>"'],
        ["commands[2].id", "bad_prefix", 'command id must be "library.<verb>"'],
        ["commands[3].title", "missing", "title is required"],
        ["commands[3].description", "missing", "description is required (the AI reads it)"],
        ["commands[3].params", "bad_params", 'params must be a JSON Schema with type "object"'],
        ["commands[3].feature", "unknown_feature", '"library.nope" is not one of the tool\'s features'],
        ["commands[3].run", "bad_type", "run must be a function"],
        ["commands[4].id", "duplicate", '"library.search" is defined more than once'],
      ],
    ],
  ])("%s", (_, value, expected) => {
    expect(validateToolModule(value).map((issue) => [issue.path, issue.code, issue.message])).toEqual(expected);
  });

  it("checks feature prefixes against the empty id when the module has no text id", () => {
    const issues = validateToolModule(module("a", { id: 7, toolFeature: "a.tool" }));
    expect(issues.map((issue) => issue.message)).toEqual([
      "tool id must be lowercase letters, digits and dashes",
      '"a.tool" must start with "."',
    ]);
  });

  it("records a bad-prefix feature as seen, but not one that fails the id pattern", () => {
    expect(validateToolModule(module("a", { features: [{ id: "b.tool", title: "T", default: true, stage: "v1" }], toolFeature: "b.tool" })).map((i) => i.code)).toEqual(["bad_prefix"]);
    expect(validateToolModule(module("a", { features: [{ id: "a.Tool", title: "T", default: true, stage: "v1" }], toolFeature: "a.Tool" })).map((i) => i.code)).toEqual(["bad_id", "unknown_feature"]);
  });
});

describe("splitting the table", () => {
  it("sorts valid modules stably by order and refuses repeats and broken entries", () => {
    const { valid, invalid } = splitToolModules([
      module("b", { order: 20 }),
      module("a", { order: 10 }),
      module("c", { order: 10 }),
      module("a", { order: 5 }),
      { id: 3 },
      "nothing",
    ]);
    expect(valid.map((entry) => entry.id)).toEqual(["a", "c", "b"]);
    expect(invalid.map((entry) => entry.id)).toEqual(["a", "(no id)", "(no id)"]);
    expect(invalid[0]!.issues).toEqual([{ path: "id", code: "duplicate", message: 'tool "a" is registered twice' }]);
  });

  it("accepts the hub's five modules in their order", () => {
    const { valid, invalid } = splitToolModules(TOOL_MODULES);
    expect(invalid).toEqual([]);
    expect(valid.map((entry) => entry.id)).toEqual(["brennic", "scenova", "lumetto", "glyphane", "library"]);
    expect(featureDefinitionsOf(TOOL_MODULES)).toHaveLength(8 + 7 + 10 + 9 + 18);
  });
});

describe("tool registry", () => {
  it("lists enabled tools and logs each real change of the enabled list", () => {
    const { log, records } = recordingLog();
    const table = [...TOOL_MODULES, module("lumetto")];
    const features = createFeatureStore({ definitions: featureDefinitionsOf(table), allowLocalOverrides: true, logger: log });
    const registry = createToolRegistry(table, features, log);
    expect(records.filter((r) => r.name === "tool module refused")).toEqual([
      { level: "error", name: "tool module refused", data: { toolId: "lumetto", issues: ['id: tool "lumetto" is registered twice'] } },
    ]);
    const enabled = registry.enabled();
    expect(enabled.map((entry: ToolModule) => entry.id)).toEqual(["scenova", "lumetto", "glyphane", "library"]);
    let calls = 0;
    registry.subscribe(() => calls++);

    features.setOverride("library.search", false);
    expect(registry.enabled()).toBe(enabled);
    features.setOverride("scenova.tool", false);
    features.setOverride("scenova.tool", true);
    features.setOverride("brennic.tool", true);
    expect(registry.isEnabled("brennic")).toBe(true);
    expect(records.filter((r) => r.name === "tools.enabled").map((r) => r.data.tools)).toEqual([
      ["lumetto", "glyphane", "library"],
      ["scenova", "lumetto", "glyphane", "library"],
      ["brennic", "scenova", "lumetto", "glyphane", "library"],
    ]);
    expect(calls).toBe(3);
    for (const id of ["brennic", "scenova", "lumetto", "glyphane", "library"]) features.setOverride(`${id}.tool`, false);
    expect(registry.enabled()).toEqual([]);
    expect(registry.all()).toHaveLength(5);
  });
});
