// The validator that holds each tool module to the contract (whose types live in ../contract).
import type { FeatureDefinition, ToolModule, ToolSummary } from "../contract";

export type {
  AcceptRule,
  CommandContext,
  CommandParams,
  CommandResult,
  Mount,
  ParamSchema,
  ToolCommand,
  ToolModule,
  ToolSummary,
  ToolViewProps,
  ViewLoader,
} from "../contract";

export interface ModuleIssue {
  path: string;
  code: string;
  message: string;
}

export interface InvalidModule {
  id: string;
  issues: ModuleIssue[];
}

const TOOL_ID = /^[a-z0-9-]+$/;
const FEATURE_ID = /^[a-z0-9-]+(\.[a-z0-9-]+)+$/;
const MOUNT_KINDS = ["component", "native", "web"];
const STAGES = ["v1", "hidden", "internal"];

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function blank(value: unknown): boolean {
  return typeof value !== "string" || value.trim() === "";
}

/** The module's issues in the order the rules are applied; none means valid. */
export function validateToolModule(value: unknown): ModuleIssue[] {
  if (!isObject(value)) return [{ path: "", code: "bad_type", message: "a tool module must be an object" }];
  const issues: ModuleIssue[] = [];
  const add = (path: string, code: string, message: string) => issues.push({ path, code, message });
  const toolId = typeof value.id === "string" ? value.id : "";

  if (typeof value.id !== "string" || !TOOL_ID.test(value.id)) add("id", "bad_id", "tool id must be lowercase letters, digits and dashes");
  if (blank(value.name)) add("name", "missing", "name is required");
  if (typeof value.description !== "string") add("description", "bad_type", "description must be a string");
  if (typeof value.order !== "number" || !Number.isFinite(value.order)) add("order", "bad_type", "order must be a finite number");

  const seenFeatures = new Set<string>();
  if (!Array.isArray(value.features)) add("features", "bad_type", "features must be an array");
  else {
    value.features.forEach((feature: unknown, i) => {
      const at = `features[${i}]`;
      if (!isObject(feature)) return add(at, "bad_type", "a feature definition must be an object");
      const id = feature.id;
      if (typeof id !== "string" || !FEATURE_ID.test(id)) return add(`${at}.id`, "bad_id", `"${String(id)}" is not a feature id`);
      if (!id.startsWith(`${toolId}.`)) add(`${at}.id`, "bad_prefix", `"${id}" must start with "${toolId}."`);
      if (seenFeatures.has(id)) add(`${at}.id`, "duplicate", `"${id}" is defined more than once`);
      seenFeatures.add(id);
      if (blank(feature.title)) add(`${at}.title`, "missing", "title is required");
      if (typeof feature.default !== "boolean") add(`${at}.default`, "bad_type", "default must be a boolean");
      if (typeof feature.stage !== "string" || !STAGES.includes(feature.stage)) {
        add(`${at}.stage`, "bad_type", "stage must be one of v1, hidden, internal");
      }
    });
  }

  if (typeof value.toolFeature !== "string") add("toolFeature", "missing", "toolFeature is required");
  else if (!seenFeatures.has(value.toolFeature)) {
    add("toolFeature", "unknown_feature", `"${value.toolFeature}" is not one of the tool's features`);
  }

  if (!Array.isArray(value.accepts)) add("accepts", "bad_type", "accepts must be an array");
  else {
    value.accepts.forEach((rule: unknown, i) => {
      if (!isObject(rule) || (rule.kind !== "image" && rule.kind !== "document")) {
        add(`accepts[${i}]`, "bad_type", "kind must be one of image, document");
      } else if (!Array.isArray(rule.mime) || !rule.mime.every((mime) => typeof mime === "string")) {
        add(`accepts[${i}].mime`, "bad_type", "mime must be an array of strings");
      }
    });
  }

  const mount = value.mount;
  if (!isObject(mount)) add("mount", "bad_mount", "mount is required");
  else if (mount.kind === "component") {
    if (typeof mount.load !== "function") add("mount.load", "bad_mount", "load must be a function");
  } else if (mount.kind === "native") {
    if (blank(mount.surface)) add("mount.surface", "bad_mount", "surface name is required");
    if (mount.load !== undefined && typeof mount.load !== "function") add("mount.load", "bad_mount", "load must be a function when given");
  } else if (mount.kind !== "web") {
    const kinds = MOUNT_KINDS.map((kind) => `"${kind}"`);
    add("mount.kind", "bad_mount", `kind must be ${kinds.slice(0, -1).join(", ")} or ${kinds[kinds.length - 1]}`);
  }

  if (!Array.isArray(value.commands)) add("commands", "bad_type", "commands must be an array");
  else {
    const seenCommands = new Set<string>();
    value.commands.forEach((command: unknown, i) => {
      const at = `commands[${i}]`;
      if (!isObject(command)) return add(at, "bad_type", "a command must be an object");
      const id = command.id;
      const verb = typeof id === "string" && id.startsWith(`${toolId}.`) ? id.slice(toolId.length + 1) : null;
      if (verb === null || !TOOL_ID.test(verb)) add(`${at}.id`, "bad_prefix", `command id must be "${toolId}.<verb>"`);
      else if (seenCommands.has(id as string)) add(`${at}.id`, "duplicate", `"${id as string}" is defined more than once`);
      else seenCommands.add(id as string);
      if (blank(command.title)) add(`${at}.title`, "missing", "title is required");
      if (blank(command.description)) add(`${at}.description`, "missing", "description is required (the AI reads it)");
      if (!isObject(command.params) || command.params.type !== "object") {
        add(`${at}.params`, "bad_params", 'params must be a JSON Schema with type "object"');
      }
      if (command.feature !== undefined && !(typeof command.feature === "string" && seenFeatures.has(command.feature))) {
        add(`${at}.feature`, "unknown_feature", `"${String(command.feature)}" is not one of the tool's features`);
      }
      if (typeof command.run !== "function") add(`${at}.run`, "bad_type", "run must be a function");
    });
  }
  return issues;
}

/** Valid modules by ascending order (stable), and the refused entries with their issues. */
export function splitToolModules(table: readonly unknown[]): { valid: ToolModule[]; invalid: InvalidModule[] } {
  const valid: ToolModule[] = [];
  const invalid: InvalidModule[] = [];
  const acceptedIds = new Set<string>();
  for (const entry of table) {
    const label = isObject(entry) && typeof entry.id === "string" ? entry.id : "(no id)";
    const issues = validateToolModule(entry);
    if (issues.length > 0) invalid.push({ id: label, issues });
    else if (acceptedIds.has(label)) {
      invalid.push({ id: label, issues: [{ path: "id", code: "duplicate", message: `tool "${label}" is registered twice` }] });
    } else {
      acceptedIds.add(label);
      valid.push(entry as unknown as ToolModule);
    }
  }
  valid.sort((a, b) => a.order - b.order);
  return { valid, invalid };
}

/** The features of every valid module, modules in display order. */
export function featureDefinitionsOf(table: readonly unknown[]): FeatureDefinition[] {
  return splitToolModules(table).valid.flatMap((module) => module.features);
}

export function summaryOf(module: ToolModule): ToolSummary {
  return { id: module.id, name: module.name, description: module.description, order: module.order };
}
