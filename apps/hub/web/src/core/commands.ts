// The command registry: the tool modules' commands that are available now, their argument
// check, and the per-tool queues of commands for a tool's view.
import type { CommandContext, CommandParams, CommandResult, ToolCommand, ViewCommand } from "../contract";
import type { ToolRegistry } from "../tools/registry";
import type { FeatureStore } from "../features/store";
import { createToolListeners, errorText, type Remove } from "../lib/listeners";
import type { PageLog } from "../lib/log";

export interface CommandListEntry {
  id: string;
  toolId: string;
  title: string;
  description: string;
  params: CommandParams;
}

export type { ViewCommand } from "../contract";

export interface CommandRegistry {
  list(): CommandListEntry[];
  run(id: string, args?: unknown): Promise<CommandResult>;
}

export const VIEW_QUEUE_LIMIT = 50;

export interface ViewQueues {
  emit(toolId: string, command: ViewCommand): void;
  onCommand(toolId: string, listener: (command: ViewCommand) => void): Remove;
}

export function createViewQueues(log: PageLog): ViewQueues {
  const queues = new Map<string, ViewCommand[]>();
  const listenersOf = createToolListeners<[ViewCommand]>((toolId, error) =>
    log.error("view command listener failed", { toolId, error: errorText(error) }),
  );
  return {
    emit(toolId, command) {
      const list = listenersOf(toolId);
      if (list.size > 0) return list.emit(command);
      const queue = [...(queues.get(toolId) ?? []), command];
      queues.set(toolId, queue.length > VIEW_QUEUE_LIMIT ? queue.slice(queue.length - VIEW_QUEUE_LIMIT) : queue);
    },
    onCommand(toolId, listener) {
      const remove = listenersOf(toolId).add(listener);
      const queued = queues.get(toolId) ?? [];
      queues.delete(toolId);
      for (const command of queued) {
        try {
          listener(command);
        } catch (error) {
          log.error("view command listener failed", { toolId, error: errorText(error) });
        }
      }
      return remove;
    },
  };
}

function typeName(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  if (typeof value === "number") return Number.isInteger(value) ? "integer" : "number";
  return typeof value;
}

function typeFits(declared: string, actual: string): boolean {
  return declared === actual || (declared === "number" && actual === "integer");
}

/** The problems of an argument object against a command's parameter schema, in order. */
export function checkArguments(params: CommandParams, args: unknown): string[] {
  if (args === null || typeof args !== "object" || Array.isArray(args)) return ["arguments must be an object"];
  const values = args as Record<string, unknown>;
  const problems: string[] = [];
  for (const name of params.required ?? []) {
    if (values[name] === undefined) problems.push(`"${name}" is required`);
  }
  for (const [name, schema] of Object.entries(params.properties ?? {})) {
    const value = values[name];
    if (value === undefined) continue;
    const actual = typeName(value);
    if (schema.type !== undefined) {
      const types = Array.isArray(schema.type) ? schema.type : [schema.type];
      if (!types.some((type) => typeFits(type, actual))) {
        problems.push(`"${name}" must be ${types.join(" or ")}, got ${actual}`);
        continue;
      }
    }
    if (Array.isArray(schema.enum) && !schema.enum.includes(value)) {
      problems.push(`"${name}" must be one of ${schema.enum.map((member) => String(member)).join(", ")}`);
    }
  }
  return problems;
}

export interface CommandRegistrySettings {
  registry: ToolRegistry;
  features: FeatureStore;
  log: PageLog;
  contextFor: (toolId: string, command: ToolCommand) => CommandContext;
}

export function createCommandRegistry(settings: CommandRegistrySettings): CommandRegistry {
  const { registry, features, log } = settings;
  let lastCommands: ToolCommand[] = [];
  let lastList: CommandListEntry[] = [];
  const owner = new Map<ToolCommand, string>();

  const available = (): ToolCommand[] => {
    const commands: ToolCommand[] = [];
    for (const module of registry.enabled()) {
      for (const command of module.commands) {
        owner.set(command, module.id);
        if (command.feature === undefined || features.isOn(command.feature)) commands.push(command);
      }
    }
    return commands;
  };

  const list = (): CommandListEntry[] => {
    const commands = available();
    const same = commands.length === lastCommands.length && commands.every((command, index) => command === lastCommands[index]);
    if (!same) {
      lastCommands = commands;
      lastList = commands.map((command) => ({
        id: command.id,
        toolId: owner.get(command)!,
        title: command.title,
        description: command.description,
        params: command.params,
      }));
    }
    return lastList;
  };

  const run = async (id: string, args: unknown = {}): Promise<CommandResult> => {
    const command = available().find((entry) => entry.id === id);
    if (!command) {
      const declared = registry.enabled().some((module) => module.commands.some((entry) => entry.id === id));
      const code = declared ? "command_hidden" : "unknown_command";
      log.event("command.refused", { id, code });
      return declared
        ? { ok: false, code, error: `The command "${id}" is switched off.` }
        : { ok: false, code, error: `There is no command "${id}".` };
    }
    const toolId = owner.get(command)!;
    const problems = checkArguments(command.params, args);
    if (problems.length > 0) {
      log.event("command.refused", { id, code: "invalid_args", problems });
      return { ok: false, code: "invalid_args", error: problems.join("; ") };
    }
    try {
      const result = await command.run(args as Record<string, unknown>, settings.contextFor(toolId, command));
      log.event("command.run", { id, toolId, ok: result.ok });
      return result;
    } catch (error) {
      const text = errorText(error);
      log.error("command failed", { id, toolId, error: text });
      return { ok: false, code: "failed", error: text };
    }
  };

  return { list, run };
}
